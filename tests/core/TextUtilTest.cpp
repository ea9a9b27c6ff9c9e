/*
 * Checks the text helpers on literal inputs with the results spelled out: replacing, trimming,
 * path separators, reading a file, cutting by characters and writing fixed decimals. The cases
 * share nothing, and only the file test touches the disk, in a TempDir of its own. Text outside
 * ASCII is written as hex escapes, so the expected values are exact UTF-8 bytes.
 */
#include "base/TextUtil.h"
#include "base/Files.h"

#include "CommaLocale.h"
#include "SkipOutsideCi.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace pelorin::base;

TEST(TextUtil, ReplaceAllDoesNotRescanWhatItInserted) {
    EXPECT_EQ(ReplaceAll("~/a/~", "~", "/home/u"), "/home/u/a//home/u");
    // Three letters become two each, six in all. A replacement that searched its own output would
    // find an "a" again every time and not end.
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("http://x http://y HTTP://z", "http://", "https://"),
              "https://x https://y HTTP://z");
    // An empty search text would match at every position, so it has to count as no match.
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(TextUtil, TrimRemovesBlanksAndControlCharactersOnly) {
    EXPECT_EQ(Trim(" \t\r\n KEY-123 \r\n\x01"), "KEY-123");
    EXPECT_EQ(Trim("a b"), "a b");
    EXPECT_EQ(Trim(" \n "), "");
    EXPECT_EQ(FixPath("data\\sounds\\kick.wav"), "data/sounds/kick.wav");
}

TEST(TextUtil, ReadTextFileJoinsLinesWithLineFeedsAndIsEmptyWhenMissing) {
    TempDir dir;
    writeFile(dir.file("k.dat"), "line1\r\nline2\r\n");
    EXPECT_EQ(ReadTextFile(dir.file("k.dat")), "line1\nline2");
    EXPECT_EQ(ReadTextFile(dir.file("missing.dat")), "");
}

TEST(TextUtil, CutCountsCharactersAndNeverSplitsOne) {
    EXPECT_EQ(Cut("abcdef", 4), "abcd");
    EXPECT_EQ(Cut("abc", 4), "abc");
    // "Ä" is two bytes in UTF-8: four characters are eight bytes here.
    const std::string umlauts = "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84";
    EXPECT_EQ(Cut(umlauts, 4), "\xC3\x84\xC3\x84\xC3\x84\xC3\x84");
    // A 4-byte character at the edge stays whole or goes whole.
    const std::string mixed = "ab\xF0\x9F\x8E\xB9"
                              "c";
    EXPECT_EQ(Cut(mixed, 3), "ab\xF0\x9F\x8E\xB9");
    EXPECT_EQ(Cut(mixed, 2), "ab");
}

TEST(TextUtil, ShortenedKeepsShortNamesAndEndsLongOnesWithAnEllipsis) {
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_EQ(Shortened("Pelorin 4", 9), "Pelorin 4");
    // Nine characters against a limit of 8: the ellipsis takes one place, which leaves seven for
    // "Pelorin".
    EXPECT_EQ(Shortened("Pelorin 4", 8), "Pelorin" + ellipsis);
    EXPECT_EQ(Shortened("", 3), "");
    // Characters are counted, not bytes, and none is split.
    EXPECT_EQ(Shortened("\xC3\x84\xC3\x84\xC3\x84\xC3\x84", 3), "\xC3\x84\xC3\x84" + ellipsis);
    // A name of megabytes comes back at the limit.
    const std::string huge(3'000'000, 'A');
    const std::string shown = Shortened(huge);
    EXPECT_EQ(shown, std::string(DisplayNameChars - 1, 'A') + ellipsis);
}

TEST(TextUtil, FormatFixedWritesAPointWhateverTheLocale) {
    EXPECT_EQ(FormatFixed(1.5, 2), "1.50");
    EXPECT_EQ(FormatFixed(0, 2), "0.00");
    EXPECT_EQ(FormatFixed(1536.0 / 1024.0, 2), "1.50");
    EXPECT_EQ(FormatFixed(2.005, 1), "2.0");
    CommaLocale german;
    if (!german.active())
        SKIP_OUTSIDE_CI("no German locale can be made here; run.sh installs the locales package");
    // The same call as the first one, now with the comma locale active.
    EXPECT_EQ(FormatFixed(1.5, 2), "1.50");
}
