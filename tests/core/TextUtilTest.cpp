#include "base/TextUtil.h"
#include "base/Files.h"

#include "TempDir.h"

#include <gtest/gtest.h>

TEST(TextUtil, ReplaceAllDoesNotRescanWhatItInserted) {
    EXPECT_EQ(ReplaceAll("~/a/~", "~", "/home/u"), "/home/u/a//home/u");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("http://x http://y HTTP://z", "http://", "https://"),
              "https://x https://y HTTP://z");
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
