/*
 * Checks the log by comparing two views of the same calls: the entries held in memory, from
 * LogLines, and the bytes on disk, read back from a fresh temporary directory. Most reads happen
 * while the log is still open, so a line must have reached the file by the time WriteLog returns.
 * The last case needs no Log object and works on plain files, moving one session's log aside for
 * the next.
 */
#include "base/Log.h"
#include "base/TextUtil.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

using namespace pelorin::base;

TEST(Log, LinesFromTwoThreadsNeverInterleaveAndKeepTheFileOrder) {
    TempDir dir;
    Log log;
    ASSERT_TRUE(log.open(dir.file("log.txt")));
    // Each text repeats a single letter, so a line mixing both writers equals neither.
    const std::string workerLine(300, 'w');
    const std::string mainLine(300, 'm');
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i)
            log.WriteLog(workerLine);
    });
    for (int i = 0; i < 2000; ++i)
        log.WriteLog(mainLine);
    worker.join();

    std::vector<std::string> fileLines;
    std::istringstream in(readFile(dir.file("log.txt")));
    for (std::string line; std::getline(in, line);)
        fileLines.push_back(line);
    // Neither text holds a newline, so file lines and entries match one to one, and equality also
    // proves the same order.
    EXPECT_EQ(fileLines, log.LogLines());
    ASSERT_EQ(fileLines.size(), 4000u);
    for (const auto& line : fileLines)
        ASSERT_TRUE(line == workerLine || line == mainLine) << "torn line: " << line.substr(0, 40);
}

TEST(Log, EmptyAndMultiLineTextsAreOneEntryEach) {
    TempDir dir;
    Log log;
    ASSERT_TRUE(log.open(dir.file("log.txt")));
    log.WriteLog("");
    log.WriteLog("first\nsecond");
    EXPECT_EQ(log.LogLines(), (std::vector<std::string>{"", "first\nsecond"}));
    // Each entry gets one closing newline: the empty text becomes "\n", and the inner newline
    // stays as it is.
    EXPECT_EQ(readFile(dir.file("log.txt")), "\nfirst\nsecond\n");
}

TEST(Log, ControlCharactersFromOutsideAreWrittenEscapedAndNothingIsCut) {
    TempDir dir;
    Log log;
    ASSERT_TRUE(log.open(dir.file("log.txt")));
    // The length 52 carries the text past its embedded zero byte; without it the string would end
    // after "name", at 29 characters.
    log.WriteLog(
        std::string("Installing \x1B]0;owned\x07\x1B[2Jname\0rest\r\nnext\tcolumn\rover", 52));
    // Tab and the \r\n pair stay raw, while the lone \r before "over" becomes \x0D.
    const std::string written =
        "Installing \\x1B]0;owned\\x07\\x1B[2Jname\\x00rest\r\nnext\tcolumn\\x0Dover";
    EXPECT_EQ(readFile(dir.file("log.txt")), written + "\n");
    EXPECT_EQ(log.LogLines(), std::vector<std::string>{written});
}

TEST(Log, EachStartTruncatesTheFileAndNothingIsWrittenWhileClosed) {
    TempDir dir;
    {
        Log first;
        ASSERT_TRUE(first.open(dir.file("log.txt")));
        first.WriteLog("first run");
    }
    Log second;
    EXPECT_FALSE(second.WriteLog("before open"));
    ASSERT_TRUE(second.open(dir.file("log.txt")));
    second.WriteLog("second run");
    second.close();
    EXPECT_FALSE(second.WriteLog("after close"));
    EXPECT_EQ(readFile(dir.file("log.txt")), "second run\n");
    // The two refused lines are missing from memory too, not just from the file.
    EXPECT_EQ(second.LogLines(), std::vector<std::string>{"second run"});
}

TEST(Log, ThePreviousLogIsKeptAsLog1ReplacingAnOlderOne) {
    TempDir dir;
    const std::string log = dir.file("log.txt");
    const std::string previous = dir.file("log.1.txt");
    // No log yet: nothing to keep, and no error.
    EXPECT_TRUE(KeepPreviousLog(log, previous).ok());
    EXPECT_FALSE(std::filesystem::exists(previous));

    writeFile(previous, "two sessions ago\n");
    writeFile(log, "the last session\n");
    ASSERT_TRUE(KeepPreviousLog(log, previous).ok());
    EXPECT_EQ(readFile(previous), "the last session\n");
    EXPECT_FALSE(std::filesystem::exists(log));

    // A link in the log's place is not followed into the bundle.
    std::filesystem::create_symlink(dir.file("elsewhere"), log);
    // The link's target doesn't exist, so a check that follows links would see no log and report
    // success, as in the first call.
    EXPECT_FALSE(KeepPreviousLog(log, previous).ok());
    EXPECT_EQ(readFile(previous), "the last session\n");
}
