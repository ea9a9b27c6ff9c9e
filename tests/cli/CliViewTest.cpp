/*
 * Checks how text is made fit for a terminal and how repeated status errors are held back. The
 * TerminalText rows are independent, each comparing a whole result. The CliView test depends on
 * the order of its calls, and collects what is printed in a memory stream instead of a real
 * terminal.
 */
#include "cli/CliView.h"

#include "ManualClock.h"
#include "ParamName.h"
#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pelorin::cli;

namespace {

struct TerminalCase {
    const char* name;
    std::string text;
    // Each form of the key has to be listed: in KeyInAnAddress the bare key follows the letter M,
    // so the whole-word rule would leave it visible without the longer entry.
    std::vector<std::string> secrets;
    std::string shown;
};

class TerminalTextTest : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalTextTest, ShowsTheTextEscapedAndTheKeyHidden) {
    EXPECT_EQ(TerminalText(GetParam().text, GetParam().secrets), GetParam().shown);
}

// In the first row three line breaks shrink to one blank line and the final break goes. Control
// bytes come out as visible text such as \x1B. NulCutsNothing passes the length 18, because a
// string built from the bare literal would end after "bad". A hyphen counts as part of a word, so
// RE-INSTALL stays whole, while "=" and "&" end one.
INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalTextTest,
    testing::Values(
        TerminalCase{"DialogLineBreaksBecomeTerminalOnes",
                     "ERROR: first\r\n\r\n\r\nsecond\r\n",
                     {},
                     "ERROR: first\n\nsecond"},
        TerminalCase{"EscapesRetitleAndClearNothing",
                     "Kits\x1B]0;owned\x07\x1B[2J: Failed",
                     {},
                     "Kits\\x1B]0;owned\\x07\\x1B[2J: Failed"},
        TerminalCase{
            "NulCutsNothing", std::string("bad\0name: the rest", 18), {}, "bad\\x00name: the rest"},
        TerminalCase{"KeyInAnAddress",
                     "GET https://x/pl4_main.php?COM=1&EID=PL4MAB12-CD34&V=2 failed",
                     {"PL4MAB12-CD34", "AB12-CD34"},
                     "GET https://x/pl4_main.php?COM=1&EID=[customer key]&V=2 failed"},
        TerminalCase{"KeyAlone",
                     "The key AB12-CD34 has expired.",
                     {"AB12-CD34"},
                     "The key [customer key] has expired."},
        TerminalCase{
            "KeyAtBothEnds", "INSTALL INSTALL", {"INSTALL"}, "[customer key] [customer key]"},
        // Only the whole key: a word that starts or ends with it stays.
        TerminalCase{"KeyAsTheStartOfAWord",
                     "INSTALLATION ERRORS: INSTALL",
                     {"INSTALL"},
                     "INSTALLATION ERRORS: [customer key]"},
        TerminalCase{"KeyAsTheEndOfAWord",
                     "REINSTALL, RE-INSTALL, 2INSTALL",
                     {"INSTALL"},
                     "REINSTALL, RE-INSTALL, 2INSTALL"}),
    RowNames([](const TerminalCase& c) { return c.name; }));

// A failing tick repeats its status line every 200 ms: the terminal gets it
// once, and again only after another status came between.
TEST(CliViewTest, AFailingStatusIsPrintedOnceUntilAnotherStatusCame) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // The stream allocates the buffer itself and updates buffer and size on a flush or close, so
    // both variables must outlive it.
    std::FILE* messages = open_memstream(&buffer, &size);
    ASSERT_NE(messages, nullptr);
    ManualClock clock;
    ProgressPrinter printer(messages, false, clock);
    CliView view(messages, printer);

    view.showStatusError("ERROR @State Check: broken");
    view.showStatusError("ERROR @State Check: broken");
    view.showStatus("Downloading");
    view.showStatusError("ERROR @State Check: broken");
    // Closing flushes the stream and makes buffer and size final, so it has to come before they
    // are read. The buffer stays allocated and is freed once its text is copied.
    std::fclose(messages);
    const std::string printed(buffer, size);
    std::free(buffer);

    // Of the three error calls the first and third print, and the plain status between them leaves
    // no line of its own.
    EXPECT_EQ(printed, "ERROR @State Check: broken\nERROR @State Check: broken\n");
}

} // namespace
