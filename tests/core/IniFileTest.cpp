#include "base/IniFile.h"
#include "base/TextUtil.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace {

struct IntCase {
    const char* value;
    int expected;
};

class IntegerReads : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerReads, ValuesThatAreNotIntegersReadAsTheDefault) {
    IniFile ini;
    ini.loadFromText(std::string("[General]\nKey=") + GetParam().value + "\n");
    EXPECT_EQ(ini.readInteger("General", "Key", 5), GetParam().expected) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Table, IntegerReads,
                         ::testing::Values(IntCase{"12", 12}, IntCase{"-1", -1}, IntCase{" 7 ", 7},
                                           IntCase{"abc", 5}, IntCase{"3x", 5}, IntCase{"", 5},
                                           IntCase{"2147483647", 2147483647},
                                           IntCase{"2147483648", 5}, IntCase{"1.5", 5}));

TEST(IniFile, BooleansAreStoredAsOneAndZeroAndAnyNonZeroIsTrue) {
    IniFile ini;
    ini.writeBool("General", "A", true);
    ini.writeBool("General", "B", false);
    ini.loadFromText(ini.text() + "C=2\nD=x\n");
    EXPECT_EQ(ini.readString("General", "A", ""), "1");
    EXPECT_EQ(ini.readString("General", "B", ""), "0");
    EXPECT_TRUE(ini.readBool("General", "C", false));
    EXPECT_TRUE(ini.readBool("General", "D", true)); // not an integer: default
    EXPECT_FALSE(ini.readBool("General", "Missing", false));
}

TEST(IniFile, NamesCompareWithoutCaseAndMissingKeysTakeTheDefault) {
    IniFile ini;
    ini.loadFromText("[general]\ninstallaionly = 1\n");
    EXPECT_EQ(ini.readInteger("General", "InstallAIOnly", -1), 1);
    EXPECT_EQ(ini.readInteger("General", "DataFolder", -1), -1);
    EXPECT_EQ(ini.readString("Packages", "X", "XXX"), "XXX");
}

TEST(IniFile, RemovingAKeyDeletesItsLine) {
    IniFile ini;
    ini.loadFromText("[General]\nCID=abc\nOther=1\n");
    ini.removeKey("General", "CID");
    EXPECT_FALSE(ini.hasKey("General", "CID"));
    EXPECT_EQ(ini.text().find("CID"), std::string::npos);
    EXPECT_NE(ini.text().find("Other"), std::string::npos);
}

TEST(IniFile, AMissingFileReadsEmptyAndItsFirstFlushCreatesIt) {
    TempDir dir;
    const std::string path = dir.file("installer.ini");
    {
        IniFile ini(path);
        EXPECT_EQ(ini.readInteger("General", "HomeScreen", 0), 0);
        ini.writeInteger("Packages", "PL4_MAIN", 12);
        EXPECT_TRUE(ini.flush().ok());
    }
    IniFile again(path);
    EXPECT_EQ(again.readInteger("Packages", "PL4_MAIN", -1), 12);
}

TEST(IniFile, ReleaseWritesOnlyAfterAChange) {
    TempDir dir;
    const std::string path = dir.file("pelorin4.ini");
    { IniFile untouched(path); }
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        IniFile changed(path);
        changed.writeInteger("General", "GUIScale", 3);
    }
    EXPECT_EQ(IniFile(path).readInteger("General", "GUIScale", 5), 3);
}

TEST(IniFile, KeepsSectionAndKeyOrderWhenWritten) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    writeFile(path, "[Zeta]\nb=1\na=2\n[Alpha]\nk=v\n");
    IniFile ini(path);
    ini.writeString("Zeta", "c", "3");
    ASSERT_TRUE(ini.flush().ok());
    std::string text = readFile(path);
    EXPECT_LT(text.find("[Zeta]"), text.find("[Alpha]"));
    EXPECT_LT(text.find("b=1"), text.find("a=2"));
    EXPECT_LT(text.find("a=2"), text.find("c=3"));
}

// A full disk, played by a file-size limit: the write fails part-way.
TEST(IniFile, AFailedFlushLeavesTheOldFileIntact) {
    TempDir dir;
    const std::string path = dir.file("installer.ini");
    const std::string old = "[Packages]\nPL4_MAIN=3\n";
    writeFile(path, old);

    IniFile ini(path);
    for (int i = 0; i < 200; ++i)
        ini.writeInteger("Packages", "Package_" + std::to_string(i), i);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    tiny.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &tiny);
    Status written = ini.flush();
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(written.message().empty());
    EXPECT_EQ(readFile(path), old);
    EXPECT_TRUE(ini.changed()); // still to be written
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1) << "no temporary file may be left behind";
}

} // namespace
