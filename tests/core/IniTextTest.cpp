/*
 * Checks how IniText turns INI-style text held in memory into sections, keys and typed values.
 * Each test builds its own reader from a literal or generated text and queries it by section and
 * key, so no state passes between tests and their order does not matter. Value conversion, key
 * listing and single-line rules are driven by parameter tables, while plain tests cover larger
 * texts that mix several rules. One table also runs every text through IniFile, which ties the two
 * readers to the same results.
 */
#include "server/IniText.h"

#include "base/IniFile.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::server;

namespace {

struct IntCase {
    const char* value;
    int32_t expected; // with default -7
};

class IniIntegerTest : public testing::TestWithParam<IntCase> {};

TEST_P(IniIntegerTest, ReadsDecimalAndHexOrFallsBackToDefault) {
    const IntCase& c = GetParam();
    IniText ini("[S]\nK=" + std::string(c.value) + "\n");
    // No row with a readable number expects -7, so that result can only come from the fallback. A
    // new row should keep it that way.
    EXPECT_EQ(ini.readInt("S", "K", -7), c.expected) << "value \"" << c.value << "\"";
}

// The two notations have different upper limits. Hexadecimal may fill all 32 bits, so 0xFFFFFFFF
// is taken as a bit pattern and gives -1, while 0x100000000 needs a 33rd bit and falls back.
// Decimal must fit the signed range: 2147483647 is read, 2147483648 is not. Trailing text rejects
// the whole value, so "12abc" gives -7 and not 12.
INSTANTIATE_TEST_SUITE_P(
    Values, IniIntegerTest,
    testing::Values(IntCase{"12", 12}, IntCase{"-5", -5}, IntCase{"+5", 5}, IntCase{"007", 7},
                    IntCase{"0x1F", 31}, IntCase{"0X10", 16}, IntCase{"$ff", 255},
                    IntCase{"$7FFFFFFF", 2147483647}, IntCase{"0xFFFFFFFF", -1},
                    IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", INT32_MIN},
                    // Not integers, or not 32-bit ones: the default.
                    IntCase{"2147483648", -7}, IntCase{"0x100000000", -7}, IntCase{"", -7},
                    IntCase{"12abc", -7}, IntCase{"1.5", -7}, IntCase{"0x", -7}, IntCase{"$", -7},
                    IntCase{"-", -7}, IntCase{"0xG1", -7}, IntCase{"1 2", -7}, IntCase{"XXX", -7}),
    RowNames([](const IntCase& c) { return std::string(c.value); }));

struct BoolCase {
    const char* value;
    // For rows holding an integer this is the opposite of the expected result, so returning the
    // default by mistake fails the test.
    bool def;
    bool expected;
};

class IniBoolTest : public testing::TestWithParam<BoolCase> {};

TEST_P(IniBoolTest, ReadsIntegersAsBooleans) {
    const BoolCase& c = GetParam();
    // There is no line break after the value, so these rows also require the last line to be read
    // when the text simply ends.
    IniText ini("[S]\nK=" + std::string(c.value));
    EXPECT_EQ(ini.readBool("S", "K", c.def), c.expected) << "value \"" << c.value << "\"";
}

// Any nonzero integer counts as true, including -1 and 2. Words are not recognised: "true" with a
// default of false still gives false.
INSTANTIATE_TEST_SUITE_P(Values, IniBoolTest,
                         testing::Values(BoolCase{"0", true, false}, BoolCase{"1", false, true},
                                         BoolCase{"-1", false, true}, BoolCase{"2", false, true},
                                         BoolCase{"0x0", true, false}, BoolCase{"$1", false, true},
                                         BoolCase{"true", false, false},
                                         BoolCase{"yes", true, true}, BoolCase{"", true, true}),
                         RowNames([](const BoolCase& c) {
                             return std::string(c.value) + (c.def ? "_default_true" : "");
                         }));

TEST(IniTextTest, ParsesLinesSectionsAndKeysByTheAnswerRules) {
    // The text mixes CRLF and LF endings on purpose. A hex escape runs on for as long as hex
    // digits follow, so the byte order mark is only safe to write this way because "[" comes next.
    const IniText ini("\xEF\xBB\xBF[General]\r\n"
                      "  Version = 412  \r\n"
                      "; Version=999\r\n"
                      "\r\n"
                      "[Kit A]\n"
                      "Location=1:path=with=equals\n"
                      "Empty=\n"
                      "line without equals sign\n"
                      "=no key\n"
                      "[ Second ]\n"
                      "Name=first\n"
                      "name=second\n"
                      "[general]\n"
                      "Extra=1\n");
    // The later [general] adds no entry, because it matches General without regard to case and the
    // first spelling stays. The parentheses around the vector keep the commas in its braces from
    // splitting the macro's arguments.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"General", "Kit A", "Second"}));
    EXPECT_EQ(ini.readString("General", "Version", "XXX"), "412");
    EXPECT_EQ(ini.readString("General", "Extra", "XXX"), "1") << "a repeated section is merged";
    // Only the first equals sign separates key from value; the later ones belong to the value.
    EXPECT_EQ(ini.readString("Kit A", "Location", "YYY"), "1:path=with=equals");
    EXPECT_TRUE(ini.hasKey("Kit A", "Empty"));
    // A key written with nothing after the equals sign is present, so the empty string is returned
    // and not the default. readInt differs here: an empty value gives its default.
    EXPECT_EQ(ini.readString("Kit A", "Empty", "YYY"), "");
    EXPECT_FALSE(ini.hasKey("Kit A", "line without equals sign"));
    EXPECT_EQ(ini.readString("Second", "Name", "N/A"), "first") << "the first value counts";
    EXPECT_EQ(ini.readString("Nowhere", "Name", "N/A"), "N/A");
    EXPECT_EQ(ini.readString("Kit A", "Missing", "N/A"), "N/A");
}

TEST(IniTextTest, MatchesNamesWithoutRegardToCase) {
    const IniText ini("[Locations]\nA=https://a/\n");
    EXPECT_EQ(ini.readString("LOCATIONS", "a", "XXX"), "https://a/");
    EXPECT_TRUE(ini.hasSection("locations"));
}

TEST(IniTextTest, KeysBeforeTheFirstSectionAndCarriageReturnsAlone) {
    const IniText ini("Orphan=1\r[A]\rK=v\r");
    // Orphan stands before any header and creates no listed section.
    EXPECT_EQ(ini.sections(), std::vector<std::string>{"A"});
    EXPECT_EQ(ini.readString("A", "K", ""), "v");
}

struct EntriesCase {
    const char* name;
    const char* text;
    const char* section;
    // Compared as a vector, so the order of the pairs matters as well as their content.
    std::vector<std::pair<std::string, std::string>> expected;
};

// Parameters print as their case name in test output.
void PrintTo(const EntriesCase& c, std::ostream* os) {
    *os << c.name;
}

class IniEntriesTest : public testing::TestWithParam<EntriesCase> {};

TEST_P(IniEntriesTest, ListsTheKeysOfASectionAsFirstWritten) {
    const EntriesCase& c = GetParam();
    EXPECT_EQ(IniText(c.text).entries(c.section), c.expected);
}

// In the repeated section case, [m] reopens M after [N]: C=3 is appended, and A=4 is dropped
// because A already holds 1, leaving A=1, C=3. The keys Zeta, Alpha, Mid are deliberately
// unsorted, so a listing in alphabetical order would fail. A missing section and an empty one both
// give an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniEntriesTest,
    testing::Values(EntriesCase{"InOrderOfAppearance",
                                "[M]\nZeta=1\nAlpha=2\nMid=3\n",
                                "M",
                                {{"Zeta", "1"}, {"Alpha", "2"}, {"Mid", "3"}}},
                    EntriesCase{"KeysKeepTheirSpelling",
                                "[M]\n  EidPrefix = TST1 \n",
                                "m",
                                {{"EidPrefix", "TST1"}}},
                    EntriesCase{"ValuesKeepTheirEquals",
                                "[M]\nEID=a&b=c d\nEmpty=\n",
                                "M",
                                {{"EID", "a&b=c d"}, {"Empty", ""}}},
                    EntriesCase{"RepeatedKeyListedOnceWithItsFirstValue",
                                "[M]\nName=first\nB=x\nNAME=second\n",
                                "M",
                                {{"Name", "first"}, {"B", "x"}}},
                    EntriesCase{"RepeatedSectionContinuesTheFirst",
                                "[M]\nA=1\n[N]\nB=2\n[m]\nC=3\nA=4\n",
                                "M",
                                {{"A", "1"}, {"C", "3"}}},
                    EntriesCase{"LinesWithoutKeysAndCommentsLeftOut",
                                "Orphan=1\n[M]\nno equals sign\n=no key\n; K=comment\nK=v\n",
                                "M",
                                {{"K", "v"}}},
                    EntriesCase{"MissingSection", "[M]\nA=1\n", "Other", {}},
                    EntriesCase{"EmptySection", "[M]\n[N]\nA=1\n", "M", {}}),
    [](const testing::TestParamInfo<EntriesCase>& info) { return std::string(info.param.name); });

// The server's texts and the settings files are read by one set of rules:
// each line means the same to both readers.
struct SameRuleCase {
    // Becomes part of the test's name, so it must be unique within the table and use only letters,
    // digits and underscores.
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* expected; // "-" for a key that is not there
};

class IniSameRulesTest : public testing::TestWithParam<SameRuleCase> {};

TEST_P(IniSameRulesTest, ServerTextsAndSettingsFilesReadALineAlike) {
    const SameRuleCase& c = GetParam();
    IniFile settings;
    settings.loadFromText(c.text);
    EXPECT_EQ(IniText(c.text).readString(c.section, c.key, "-"), c.expected);
    EXPECT_EQ(settings.readString(c.section, c.key, "-"), c.expected);
}

// A header needs its closing bracket. Without it, "[T=1" is an ordinary key "[T", and "[T" alone
// is skipped, so the following K still lands in S. Keys above the first header are reached through
// an empty section name.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniSameRulesTest,
    testing::Values(SameRuleCase{"SemicolonComment", "[S]\n ; K=1\n", "S", "; K", "-"},
                    SameRuleCase{"HashIsAKey", "[S]\n#K=1\n", "S", "#K", "1"},
                    SameRuleCase{"UnfinishedHeaderIsAKey", "[S]\n[T=1\n", "S", "[T", "1"},
                    SameRuleCase{"UnfinishedHeaderOpensNothing", "[S]\n[T\nK=2\n", "S", "K", "2"},
                    SameRuleCase{"KeyBeforeTheFirstSection", "Top=1\n[S]\nK=2\n", "", "Top", "1"},
                    SameRuleCase{"EmptyKey", "[S]\n = 1\n", "S", "", "-"},
                    SameRuleCase{"ByteOrderMark", "\xEF\xBB\xBF[S]\nK=1\n", "S", "K", "1"},
                    SameRuleCase{"BlanksAndTabs", "  [ S ]  \n\tK = 1 \n", "s", "k", "1"},
                    SameRuleCase{"LoneCarriageReturns", "[S]\rA=1\rK=2\r", "S", "K", "2"}),
    [](const testing::TestParamInfo<SameRuleCase>& info) { return std::string(info.param.name); });

// Server texts are capped at their fetch (8 MiB), not at the settings files'
// cap: a catalog larger than any settings file still reads to its end.
TEST(IniTextTest, ATextLargerThanASettingsFileReadsToItsEnd) {
    std::string text = "[General]\nVersion=412\n";
    const std::string filler = "[Pkg]\nSize=123456789\nPath=some/where/package.bxp4\n";
    // Stops at the first size at least 1 MiB above the settings cap. The filler repeats one
    // section with the same keys, so the text grows while the distinct keys stay few.
    while (text.size() < kMaxSettingsFileBytes + (1u << 20))
        text += filler;
    text += "[Last]\nKey=end\n";
    const IniText ini(text);
    EXPECT_EQ(ini.readString("General", "Version", "XXX"), "412");
    // This is the check that detects truncation: a reader stopping at the settings cap would never
    // reach [Last] and would return XXX.
    EXPECT_EQ(ini.readString("Last", "Key", "XXX"), "end");
}

TEST(IniTextTest, ErrorAnswersAndEmptyTextsHaveNoSections) {
    // The message has no header line, so it yields the same empty list as an empty text.
    EXPECT_TRUE(IniText("ERROR: Could not resolve host: example.invalid").sections().empty());
    EXPECT_TRUE(IniText("").sections().empty());
}

} // namespace
