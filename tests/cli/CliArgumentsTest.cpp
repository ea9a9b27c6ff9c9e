/*
 * Checks how ParseCliArguments turns a list of words, without the program's name, into a
 * CliArguments value or an error message, and how ParseByteRate reads a rate. Two tables drive the
 * parser, one of command lines that must parse and one of lines that must fail. The single tests
 * after them cover what the tables leave out: product lists, rates, the library folder and what an
 * error may repeat. A result's value() is read after ok() was asserted, so a refused line ends its
 * test with the parser's message.
 */
#include "cli/CliArguments.h"

#include "base/ByteRate.h"

#include "CommaLocale.h"
#include "ParamName.h"
#include "SkipOutsideCi.h"

#include <gtest/gtest.h>

using namespace pelorin::base;
using namespace pelorin::cli;

namespace {

// A command line that must parse. Just the command, the key and the licence flag are compared, so
// a row about products, rates or the library belongs in one of the single tests below.
struct GoodCase {
    const char* name;
    std::vector<std::string> args;
    CliCommand command;
    // nullopt means that no --key was given. An empty key is no second way to say this: "--key="
    // is an error in the table further down.
    std::optional<std::string> key;
    bool acceptLicence;
};

class GoodCommandLine : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodCommandLine, Parses) {
    const GoodCase& c = GetParam();
    Result<CliArguments> parsed = ParseCliArguments(c.args);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed.value().command, c.command);
    EXPECT_EQ(parsed.value().key, c.key);
    EXPECT_EQ(parsed.value().acceptLicence, c.acceptLicence);
}

// The rows also fix what wins: "--help" beats "--version" even when it comes later, and either one
// beats an unknown option that would fail the line by itself. "--key=K=2" is split at its first
// "=", which leaves "K=2" as the key.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, GoodCommandLine,
    testing::Values(
        GoodCase{"connect alone", {"connect"}, CliCommand::Connect, std::nullopt, false},
        GoodCase{"install with key and licence",
                 {"install", "--key", "K-1", "--accept-licence"},
                 CliCommand::Install,
                 "K-1",
                 true},
        GoodCase{
            "key with equals sign", {"connect", "--key=K=2"}, CliCommand::Connect, "K=2", false},
        GoodCase{"options before the command",
                 {"--key", "K", "install"},
                 CliCommand::Install,
                 "K",
                 false},
        GoodCase{"help wins over a bad argument",
                 {"install", "--bogus", "--help"},
                 CliCommand::Help,
                 std::nullopt,
                 false},
        GoodCase{"version wins over a bad argument",
                 {"connect", "--bogus", "--version"},
                 CliCommand::Version,
                 std::nullopt,
                 false},
        GoodCase{"help wins over version",
                 {"--version", "--help"},
                 CliCommand::Help,
                 std::nullopt,
                 false}),
    RowNames([](const GoodCase& c) { return c.name; }));

// A command line that must be refused. Comparing a fragment leaves the wording around it free to
// change, but the fragment has to be particular enough to tell one refusal from another.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    std::string error; // a part of the message
};

class BadCommandLine : public testing::TestWithParam<BadCase> {};

TEST_P(BadCommandLine, SaysWhatIsWrong) {
    Result<CliArguments> parsed = ParseCliArguments(GetParam().args);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.message().find(GetParam().error), std::string::npos) << parsed.message();
}

// A lone lower-case word counts as a misspelt command and is quoted back, while "Install" or
// "Pelorin 4" is just an unexpected argument. "8k" is 8192 bytes a second, below the minimum of
// 32k, which is 32768. "--limit-rate 0" on connect must fail like "1m" does, so the parser has to
// look at whether the option was given and not at whether its value is zero.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, BadCommandLine,
    testing::Values(
        BadCase{"no arguments", {}, "no command"},
        BadCase{"two commands", {"connect", "install"}, "one command"},
        BadCase{"key without value", {"connect", "--key"}, "--key needs"},
        BadCase{"empty key", {"connect", "--key="}, "--key needs"},
        BadCase{"key twice", {"connect", "--key", "A", "--key", "B"}, "twice"},
        BadCase{"licence on connect", {"connect", "--accept-licence"}, "belongs to install"},
        BadCase{"unknown option", {"install", "--force"}, "unknown option: --force"},
        BadCase{"misspelt command", {"instal"}, "unknown command: instal"},
        // Every lower-case letter makes a command word, the last one too.
        BadCase{"command word with a z", {"zap"}, "unknown command: zap"},
        BadCase{"word with a capital", {"Install"}, "unexpected argument"},
        BadCase{"json on uninstall", {"uninstall", "--yes", "--json"}, "--json belongs to list"},
        BadCase{"uninstall without yes", {"uninstall"}, "say so with --yes"},
        BadCase{"yes on install", {"install", "--yes"}, "--yes belongs to uninstall"},
        BadCase{"key on uninstall", {"uninstall", "--yes", "--key", "K"}, "--key belongs to"},
        BadCase{"quiet and verbose", {"connect", "--quiet", "--verbose"}, "exclude each other"},
        BadCase{"rate without value", {"install", "--limit-rate"}, "--limit-rate needs"},
        BadCase{"rate that is none", {"install", "--limit-rate=fast"}, "not a rate: fast"},
        BadCase{
            "rate too low for the stall guard", {"install", "--limit-rate", "8k"}, "at least 32k"},
        BadCase{"rate on connect", {"connect", "--limit-rate", "1m"}, "belongs to install"},
        BadCase{"no cap on connect", {"connect", "--limit-rate", "0"}, "belongs to install"},
        BadCase{"product on connect", {"connect", "Pelorin 4"}, "unexpected argument"},
        BadCase{"key on verify", {"verify", "--key", "K"}, "--key belongs to"},
        BadCase{"product before verify", {"Pelorin 4", "verify"}, "unexpected argument"},
        BadCase{"json on repair", {"repair", "--json"}, "--json belongs to list"}),
    RowNames([](const BadCase& c) { return c.name; }));

// Words after verify are products, even a lower-case one such as "vintage", which would be an
// unknown command if it stood alone. A command's own name is still read as a command there, so the
// second "verify" fails the line.
TEST(CliArguments, VerifyTakesTheProductsAfterItAndJsonAnywhere) {
    Result<CliArguments> parsed =
        ParseCliArguments({"--json", "verify", "Pelorin 4", "Vintage Kits", "verify"});
    ASSERT_FALSE(parsed.ok()) << "a second verify is a second command";

    parsed = ParseCliArguments({"--json", "verify", "Pelorin 4", "vintage"});
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed.value().command, CliCommand::Verify);
    EXPECT_TRUE(parsed.value().json);
    EXPECT_EQ(parsed.value().products, (std::vector<std::string>{"Pelorin 4", "vintage"}));
}

// Options may stand on both sides of a product. The product list must hold "Pelorin 4" alone: the
// "K" belongs to --key and must not slip in as a product.
TEST(CliArguments, RepairTakesTheKeyTheLicenceAndTheProducts) {
    Result<CliArguments> parsed =
        ParseCliArguments({"repair", "--key", "K", "Pelorin 4", "--accept-licence"});
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed.value().command, CliCommand::Repair);
    EXPECT_EQ(parsed.value().key, std::optional<std::string>("K"));
    EXPECT_TRUE(parsed.value().acceptLicence);
    EXPECT_EQ(parsed.value().products, (std::vector<std::string>{"Pelorin 4"}));
}

// The two products are split by options and must still come out in the order typed, without
// "1.5m", which --limit-rate takes as its value.
TEST(CliArguments, InstallTakesProductsJsonVerbosityAndARate) {
    Result<CliArguments> parsed = ParseCliArguments(
        {"--quiet", "install", "Pelorin 4", "--json", "--limit-rate", "1.5m", "Vintage Kits"});
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed.value().command, CliCommand::Install);
    EXPECT_TRUE(parsed.value().json);
    EXPECT_EQ(parsed.value().verbosity, CliVerbosity::Quiet);
    // 1.5 times 1048576 bytes, since "m" counts in steps of 1024.
    EXPECT_EQ(parsed.value().limitRate, 1572864);
    EXPECT_EQ(parsed.value().products, (std::vector<std::string>{"Pelorin 4", "Vintage Kits"}));

    parsed = ParseCliArguments({"list", "--verbose", "--json"});
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed.value().command, CliCommand::List);
    EXPECT_EQ(parsed.value().verbosity, CliVerbosity::Verbose);

    // The flag is required as well as stored: the table above refuses a bare "uninstall".
    parsed = ParseCliArguments({"uninstall", "--yes"});
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed.value().command, CliCommand::Uninstall);
    EXPECT_TRUE(parsed.value().yes);
}

// "0" lifts the program setting's cap; no option leaves the setting alone.
TEST(CliArguments, ARateOfNoneIsKeptApartFromNoRate) {
    Result<CliArguments> parsed = ParseCliArguments({"repair", "--limit-rate=0"});
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    // The optional holds a zero here, so code that uses limitRate must ask whether it has a value
    // and not whether it is nonzero. Zero also has to pass although install refuses "8k" as too
    // low.
    EXPECT_EQ(parsed.value().limitRate, std::optional<std::int64_t>(0));

    parsed = ParseCliArguments({"install"});
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed.value().limitRate, std::nullopt);
}

// The suffixes k, m and g multiply by 1024 once, twice or three times, in either case: "500k" is
// 500 * 1024 = 512000. A fraction needs a digit before its point, so "0.5k" is 512 but ".5m" is
// refused. "0.1" is less than one byte and must not shrink to 0, which would mean no cap.
// "9999999g" is about 1.07e16 and would fit into 64 bits, yet it is refused too, so the limit lies
// below that of the type.
TEST(CliArguments, RatesReadAsCurlReadsThem) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"1000", 1000},
        {"500k", 512000},
        {"500K", 512000},
        {"2M", 2097152},
        {"1g", 1 << 30},
        {"0.5k", 512},
        {"0", 0},
        {"0.1", std::nullopt},
        {"", std::nullopt},
        {"k", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1kb", std::nullopt},
        {".5m", std::nullopt},
        {"-1", std::nullopt},
        {"9999999g", std::nullopt}};
    for (const auto& [text, rate] : cases)
        EXPECT_EQ(ParseByteRate(text), rate) << text;
}

// The GUI reads MaxDownloadRate after Qt has taken the locale from the
// environment: a decimal comma there must not cut "1.5m" to 1m or "0.5m" to
// no cap at all.
TEST(CliArguments, RatesReadTheSameUnderACommaLocale) {
    CommaLocale german;
    if (!german.active())
        SKIP_OUTSIDE_CI("no German locale can be made here; run.sh installs the locales package");
    // The same numbers as under the default locale: "1.5m" is checked in the install test and
    // "0.5k" in the table of rates above.
    EXPECT_EQ(ParseByteRate("1.5m"), 1572864);
    EXPECT_EQ(ParseByteRate("0.5m"), 524288);
    EXPECT_EQ(ParseByteRate("0.5k"), 512);
}

// A key typed without --key must not end up on the screen or in a CI log.
TEST(CliArguments, AStrayKeyIsNotRepeatedInTheError) {
    // The word has capitals, so it must not be treated like a misspelt command, which the error
    // quotes. Looking for "SECRET" instead of the whole key also catches a message that shows a
    // shortened key, as long as it keeps that part.
    Result<CliArguments> parsed = ParseCliArguments({"connect", "PL4D-SECRET-KEY"});
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.message().find("SECRET"), std::string::npos) << parsed.message();
}

// With no command on the line, --library itself makes the command Library. Next to install the
// command stays Install and the folder is just stored.
TEST(CliArguments, LibraryMovesAloneOrBeforeTheCommand) {
    struct Case {
        std::vector<std::string> args;
        CliCommand command;
    } cases[] = {
        {{"--library", "/Volumes/Samples"}, CliCommand::Library},
        {{"--library=/Volumes/Samples"}, CliCommand::Library},
        {{"install", "--library", "/Volumes/Samples"}, CliCommand::Install},
    };
    for (const Case& c : cases) {
        Result<CliArguments> parsed = ParseCliArguments(c.args);
        // An ASSERT ends the whole test, so the rows after a failing one are not tried.
        ASSERT_TRUE(parsed.ok()) << parsed.message();
        EXPECT_EQ(parsed.value().command, c.command);
        EXPECT_EQ(parsed.value().library, std::optional<std::string>("/Volumes/Samples"));
    }
    // For "connect --library=" the message must name the missing folder, and verify must refuse
    // the option even with a good folder.
    struct Bad {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--library"}, "--library needs a folder"},
        {{"connect", "--library="}, "--library needs a folder"},
        {{"--library", "/a", "--library", "/b"}, "--library given twice"},
        {{"verify", "--library", "/a"}, "--library goes with"},
    };
    for (const Bad& b : bad) {
        Result<CliArguments> parsed = ParseCliArguments(b.args);
        ASSERT_FALSE(parsed.ok());
        EXPECT_NE(parsed.message().find(b.says), std::string::npos) << parsed.message();
    }
}

} // namespace
