// The texts that report the run's and the downloads' failures in the log and
// the run's error text: made from the failure and the action it happened at,
// in the words the log has always shown.
#include "engine/worker/RunErrorText.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pelorin::engine;
using pelorin::base::ErrorCode;
using pelorin::base::Failure;

namespace {

// A row holds a call and the text it must return. The call is kept as a function so that rows for
// three different formatters fit one test.
struct TextCase {
    std::string name;
    std::function<std::string()> make;
    std::string text;
};

class RunErrorTextTest : public ::testing::TestWithParam<TextCase> {};

// Whole strings are compared, so a changed separator or blank fails just as a changed word does.
TEST_P(RunErrorTextTest, AFailureReadsAsTheLogHasAlwaysShownIt) {
    EXPECT_EQ(GetParam().make(), GetParam().text);
}

// Shared by the run row and the single-file row. The message already contains 503 and the number
// field holds it again; the expected texts show it once, because they take the message alone. At
// namespace scope it can be used by the lambdas without a capture.
const Failure busy{ErrorCode::HttpStatus, "The server answered 503 (Service Unavailable)", 503,
                   true};

INSTANTIATE_TEST_SUITE_P(
    Texts, RunErrorTextTest,
    ::testing::Values(
        TextCase{"a download that broke off, at its action",
                 [] {
                     // The text is "ERROR: ", the message, " @ " and the action, in that order;
                     // the failure's code leaves no trace in it.
                     return RunErrorText({ErrorCode::Network, "the line broke"},
                                         "Downloading Broken...");
                 },
                 "ERROR: the line broke @ Downloading Broken..."},
        TextCase{"a status failure shows its message, not its number",
                 [] { return RunErrorText(busy, "Downloading PKG..."); },
                 "ERROR: The server answered 503 (Service Unavailable) @ Downloading PKG..."},
        TextCase{
            "an unpacking that threw, at the unpacking's own action",
            [] {
                return RunErrorText({ErrorCode::Other, "the disk is gone"}, "Unpacking Throws");
            },
            "ERROR: the disk is gone @ Unpacking Throws"},
        TextCase{"no action yet leaves the text ending in the at sign and a space",
                 [] {
                     // The separator stays even when nothing follows it, so the expected text ends
                     // in a blank that must not be trimmed.
                     return RunErrorText({ErrorCode::Disk, "cannot store x"}, "");
                 },
                 "ERROR: cannot store x @ "},
        TextCase{"an empty message keeps both separators",
                 [] { return RunErrorText({}, "Initialize"); }, "ERROR:  @ Initialize"},
        TextCase{"the run's last guard names the run's command",
                 [] {
                     // The command's number is part of the text: Run gives CMD=3 here and File
                     // gives CMD=1 in the next row.
                     return DownloadErrorText(DownloadCommand::Run, {ErrorCode::Other, "bad_alloc"},
                                              "Decompress a.wav~12");
                 },
                 "DLD ERROR CMD=3: bad_alloc @ Decompress a.wav~12"},
        TextCase{"a single file's download names the file command",
                 [] { return DownloadErrorText(DownloadCommand::File, busy, "Downloading..."); },
                 "DLD ERROR CMD=1: The server answered 503 (Service Unavailable) @ "
                 "Downloading..."},
        TextCase{"a package's line is named by its package file",
                 [] {
                     // The name comes first, in brackets, and no action follows. The message has
                     // brackets of its own, which stay as they are.
                     return PackageErrorLine("Pkg.bxp4",
                                             {ErrorCode::UnsafeEntry, "Unsafe entry name [../x]"});
                 },
                 "[Pkg.bxp4] Unsafe entry name [../x]"},
        TextCase{"a package's line keeps its message as it is",
                 [] {
                     return PackageErrorLine("Bad", {ErrorCode::Format, "Decompression error!"});
                 },
                 "[Bad] Decompression error!"}),
    RowNames([](const TextCase& c) { return c.name; }));

} // namespace
