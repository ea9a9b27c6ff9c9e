/*
 * Tests the settings file class through its reads and writes in memory and through the bytes it
 * leaves on disk. Texts are loaded from a string or from a file in a temporary folder, changed,
 * and written by flush() or by the destructor. The tests then compare the file with the expected
 * text, often byte for byte, because comments, line endings and encoding have to survive. Many
 * tests close an IniFile in an inner scope, since its destructor writes pending changes. Others
 * cover failed writes, files that cannot be read, names and values that are refused, and leftover
 * temporary files.
 */
#include "base/IniFile.h"
#include "base/Files.h"
#include "base/TextUtil.h"

#include "TempDir.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelorin::base;

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct IntCase {
    const char* value;
    int expected;
};

class IntegerReads : public ::testing::TestWithParam<IntCase> {};

// The default is 5, a number that no readable row has as its value, so a result of 5 shows that
// the text was turned down.
TEST_P(IntegerReads, ValuesThatAreNotIntegersReadAsTheDefault) {
    IniFile ini;
    ini.loadFromText(std::string("[General]\nKey=") + GetParam().value + "\n");
    EXPECT_EQ(ini.readInteger("General", "Key", 5), GetParam().expected) << GetParam().value;
}

// Blanks around a number are ignored, but the rest has to be an integer as a whole: "3x" does not
// read as 3, nor "1.5" as 1. The largest int is accepted, and one more gives the default instead
// of wrapping around.
INSTANTIATE_TEST_SUITE_P(Table, IntegerReads,
                         ::testing::Values(IntCase{"12", 12}, IntCase{"-1", -1}, IntCase{" 7 ", 7},
                                           IntCase{"abc", 5}, IntCase{"3x", 5}, IntCase{"", 5},
                                           IntCase{"2147483647", 2147483647},
                                           IntCase{"2147483648", 5}, IntCase{"1.5", 5}),
                         RowNames([](const IntCase& c) { return std::string(c.value); }));

TEST(IniFile, BooleansAreStoredAsOneAndZeroAndAnyNonZeroIsTrue) {
    IniFile ini;
    ASSERT_TRUE(ini.writeBool("General", "A", true).ok());
    ASSERT_TRUE(ini.writeBool("General", "B", false).ok());
    // The two added lines fall into [General], the last section of the text written so far.
    ini.loadFromText(ini.text() + "C=2\nD=x\n");
    EXPECT_EQ(ini.readString("General", "A", ""), "1");
    EXPECT_EQ(ini.readString("General", "B", ""), "0");
    EXPECT_TRUE(ini.readBool("General", "C", false));
    EXPECT_TRUE(ini.readBool("General", "D", true)); // not an integer: default
    EXPECT_FALSE(ini.readBool("General", "Missing", false));
}

// Covers a key that is missing from a present section as well as a section that is missing
// altogether. The blanks around the equals sign in the text do not count as part of the name or
// the value.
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
    // Looks at the text as well, because a key whose value was merely emptied would still leave
    // its name there.
    EXPECT_EQ(ini.text().find("CID"), std::string::npos);
    EXPECT_NE(ini.text().find("Other"), std::string::npos);
}

TEST(IniFile, AMissingFileReadsEmptyAndItsFirstFlushCreatesIt) {
    TempDir dir;
    const std::string path = dir.file("installer.ini");
    {
        // A missing file is not an error: the object starts empty, and the first write creates the
        // section together with the key.
        IniFile ini(path);
        EXPECT_EQ(ini.readInteger("General", "HomeScreen", 0), 0);
        ASSERT_TRUE(ini.writeInteger("Packages", "PL4_MAIN", 12).ok());
        EXPECT_TRUE(ini.flush().ok());
    }
    // A second object reads from disk, so the value cannot come from the memory of the first.
    IniFile again(path);
    EXPECT_EQ(again.readInteger("Packages", "PL4_MAIN", -1), 12);
}

TEST(IniFile, ReleaseWritesOnlyAfterAChange) {
    TempDir dir;
    // The object in the next block is opened and dropped without a write, and its destructor must
    // not create the file.
    const std::string path = dir.file("pelorin4.ini");
    { IniFile untouched(path); }
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        // There is no flush here; the destructor at the end of the block does the writing.
        IniFile changed(path);
        ASSERT_TRUE(changed.writeInteger("General", "GUIScale", 3).ok());
    }
    EXPECT_EQ(IniFile(path).readInteger("General", "GUIScale", 5), 3);
}

TEST(IniFile, KeepsSectionAndKeyOrderWhenWritten) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    writeFile(path, "[Zeta]\nb=1\na=2\n[Alpha]\nk=v\n");
    IniFile ini(path);
    // The new key goes behind the keys its section already has, and the sections keep their places
    // instead of being sorted.
    ASSERT_TRUE(ini.writeString("Zeta", "c", "3").ok());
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
    // The 200 lines have at least 12 bytes each, so the text is over 2,400 bytes and cannot fit
    // under the limit of 64 set below.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(ini.writeInteger("Packages", "Package_" + std::to_string(i), i).ok());

    // Going over the file-size limit raises this signal, which ends the process by default. When
    // it is ignored, the write fails with an error instead, and the flush can report it.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so a process without
    // privileges can raise the soft one again.
    tiny.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &tiny);
    Status written = ini.flush();
    // Restored before any check, so that nothing later in the process, test output included, runs
    // into the limit.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(written.message().empty());
    // The old text is complete, not cut off at 64 bytes, so the new text must not have been
    // written straight into this file.
    EXPECT_EQ(readFile(path), old);
    EXPECT_TRUE(ini.changed()); // still to be written
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1) << "no temporary file may be left behind";
}

TEST(IniFile, AFlushKeepsTheModeOfTheFileAndANewFileGets0644) {
    TempDir dir;
    const std::string own = dir.file("installer.ini");
    writeFile(own, "[General]\nA=1\n");
    // Read and write for the owner give 0600, which differs from the 0644 of a new file, so a mode
    // that was reset on writing would be noticed.
    fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
    IniFile ini(own);
    ASSERT_TRUE(ini.writeInteger("General", "A", 2).ok());
    ASSERT_TRUE(ini.flush().ok());
    EXPECT_EQ(ModeOf(own), 0600u);

    const std::string fresh = dir.file("pelorin4.ini");
    IniFile created(fresh);
    // An explicit flush writes even though nothing was changed, unlike the destructor, and so
    // creates the file.
    ASSERT_TRUE(created.flush().ok());
    EXPECT_EQ(ModeOf(fresh), 0644u);
}

// --- Files that exist but cannot be read ----------------------------------

// What an IniFile does with a file it could not read: reads give the
// defaults, writes stay in memory, and nothing (flush, release, destructor)
// writes the file.
void ExpectNeverWritten(IniFile& ini) {
    // The default has to come back even if the bytes on disk hold this key, since nothing of an
    // unreadable file is taken over.
    EXPECT_EQ(ini.readInteger("Packages", "PL4_MAIN", -1), -1);
    EXPECT_TRUE(ini.writeInteger("Packages", "PL4_MAIN", 12).ok());
    EXPECT_EQ(ini.readInteger("Packages", "PL4_MAIN", -1), 12);
    // The error names the path, so a user can tell which file is meant.
    Status flushed = ini.flush();
    EXPECT_FALSE(flushed.ok());
    EXPECT_NE(flushed.message().find(ini.path()), std::string::npos) << flushed.message();
    // The change stays pending, so the destructor will meet it again. This helper looks at the
    // object alone; its callers compare what is on disk once the object is gone.
    EXPECT_TRUE(ini.changed());
}

TEST(IniFile, AFolderWhereTheFileShouldBeIsAnErrorAndIsNeverWrittenOver) {
    TempDir dir;
    const std::string path = dir.file("installer.ini");
    // Writing a file below the path turns the path itself into a folder.
    writeFile(path + "/kept.txt", "kept");
    {
        IniFile ini;
        Status read = ini.open(path);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.message(), "cannot read " + path + ": Is a directory");
        ExpectNeverWritten(ini);
        EXPECT_FALSE(ini.release().ok());
    }
    {
        // The constructor returns no status, so the failed read shows up nowhere here. The file
        // must be protected all the same.
        IniFile ini(path);
        EXPECT_TRUE(ini.writeInteger("Packages", "PL4_MAIN", 12).ok());
    } // the destructor must not write either
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(readFile(path + "/kept.txt"), "kept");
    // One entry in the parent folder means that no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(IniFile, AFileOverFourMebibytesIsUnreadableAndNeverWritten) {
    TempDir dir;
    const std::string path = dir.file("pelorin4.ini");
    // The 21 bytes of text in front of the padding take the file over the limit by just that much.
    const std::string bytes = "[General]\nGUIScale=3\n" + std::string(kMaxSettingsFileBytes, '\n');
    writeFile(path, bytes);
    IniFile ini;
    const Status read = ini.open(path);
    EXPECT_EQ(read.message(), "cannot read " + path + ": larger than 4 MiB");
    // The file says 3, and the default of 5 comes back: an oversized file is refused as a whole,
    // not read up to the limit.
    EXPECT_EQ(ini.readInteger("General", "GUIScale", 5), 5) << "the defaults for this run";
    ExpectNeverWritten(ini);
    EXPECT_EQ(readFile(path), bytes);
}

// Three MiB of line breaks (a million and more empty lines) are read in a
// process that may not take more than 64 MiB beyond what it holds already:
// lines without meaning cost no memory of their own.
TEST(IniFile, MegabytesOfLineBreaksReadInLittleMemory) {
    TempDir dir;
    const std::string path = dir.file("pelorin4.ini");
    // The text mixes line endings: a CRLF header, 3,145,728 empty lines ended by LF, and 65,536
    // lone CRs before the second section. It stays under the limit of 4 MiB, so the file has to be
    // read.
    writeFile(path, "[General]\r\n" + std::string(std::size_t{3} << 20, '\n') + "GUIScale=3\n" +
                        std::string(std::size_t{64} << 10, '\r') + "[Other]\n");
    // The memory limit is set in a child process, so that it cannot affect the tests that run
    // after this one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first number in statm is the size of the process's address space in pages. It is the
        // base for the limit, because the child inherits whatever the test program already has
        // mapped.
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1)
            ::_exit(3);
        std::fclose(statm);
        // The allowance of 64 MiB comes to about 21 bytes for each empty line. Keeping even a
        // 32-byte object for each of them would need 96 MiB and fail.
        const rlim_t limit =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::getpagesize()) + (rlim_t{64} << 20);
        const rlimit bound{limit, limit};
        ::setrlimit(RLIMIT_AS, &bound);
        // The child leaves through _exit on each path, so it runs none of the exit handlers or
        // test reporting it inherited. Its exit status is the one thing it tells the parent.
        try {
            IniFile ini;
            // A write is tried as well, because the lines must still be in a state in which a key
            // can be added to the right section.
            if (!ini.open(path).ok() || ini.readInteger("General", "GUIScale", 5) != 3 ||
                !ini.writeInteger("Other", "Key", 1).ok())
                ::_exit(1);
            ::_exit(ini.text().find("[Other]\nKey=1") != std::string::npos ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that was ended by a signal has no exit status to read, so this comes before the next
    // check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read wrongly, 2: out of memory";
}

struct UnreadableCase {
    const char* name;
    // A std::string, because the bytes contain zeros at which a C string would end.
    std::string bytes;
};

class TextsThatDoNotDecode : public ::testing::TestWithParam<UnreadableCase> {};

// Real files with real bytes that no encoding of ours reads: taken as empty
// and written back they would lose every install record.
TEST_P(TextsThatDoNotDecode, AreAnErrorAndSurviveByteForByte) {
    TempDir dir;
    const std::string path = dir.file("installer.ini");
    writeFile(path, GetParam().bytes);
    {
        IniFile ini;
        Status read = ini.open(path);
        ASSERT_FALSE(read.ok());
        // Checks the start of the message, since the reason after the colon differs from row to
        // row.
        EXPECT_EQ(read.message().rfind("cannot read " + path + ": ", 0), 0u) << read.message();
        ExpectNeverWritten(ini);
    }
    EXPECT_EQ(readFile(path), GetParam().bytes);
}

// The s suffix keeps the zeros inside the literals. The first row has nine bytes, which cannot be
// split into 16-bit units. The next two hold half of a surrogate pair. The UTF-32 row begins with
// the same two bytes as a UTF-16 little-endian mark, so the zeros after it have to give it away.
// In "\0001" the escape takes three digits, which leaves a zero byte followed by the character 1.
INSTANTIATE_TEST_SUITE_P(
    Table, TextsThatDoNotDecode,
    ::testing::Values(UnreadableCase{"utf16_odd_length", "\xFF\xFE[\0G\0]\0x"s},
                      UnreadableCase{"utf16_unpaired_high_surrogate", "\xFF\xFE[\0\x3D\xD8G\0]\0"s},
                      UnreadableCase{"utf16_unpaired_low_surrogate", "\xFE\xFF\0[\xDC\x00\0G\0]"s},
                      UnreadableCase{"utf16_without_byte_order_mark", "[\0G\0]\0\n\0A\0=\0001\0"s},
                      UnreadableCase{"utf32", "\xFF\xFE\0\0[\0\0\0G\0\0\0]\0\0\0"s}),
    RowNames([](const UnreadableCase& c) { return std::string(c.name); }));

// --- Encodings --------------------------------------------------------------

enum class Form { Utf8, Utf8Bom, Utf16LE, Utf16BE };

// One text in both encodings, spelt once: the compiler makes the UTF-16 and
// UTF-8 forms, so the fixtures do not rest on the code under test.
struct Texts {
    // Both views point into string literals, which live as long as the program, so a Texts can be
    // copied and returned freely.
    std::u16string_view u16;
    std::u8string_view u8;
};
// Works by joining adjacent literals: the prefix of the empty one applies to the whole. The
// argument therefore has to be a string literal, or several in a row, and cannot be a variable.
#define BOTH(s)                                                                                    \
    Texts {                                                                                        \
        u"" s, u8"" s                                                                              \
    }

// Builds the bytes a file would have in the given form. The UTF-8 text is taken as it stands, with
// or without the three-byte mark in front.
std::string Bytes(Form form, Texts text) {
    if (form == Form::Utf8 || form == Form::Utf8Bom)
        return (form == Form::Utf8Bom ? "\xEF\xBB\xBF" : "") +
               std::string(text.u8.begin(), text.u8.end());
    const bool bigEndian = form == Form::Utf16BE;
    std::string out;
    // The byte order mark is put in front as an ordinary unit and takes the same byte order as the
    // rest: FF FE for little-endian, FE FF for big-endian. The letter ë, 00EB, becomes EB 00 or 00
    // EB. Characters beyond 16 bits are already two units here, and each is split by itself.
    for (char16_t unit : u"\uFEFF" + std::u16string(text.u16)) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

struct EncodingCase {
    const char* name;
    Form form;
};

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

// Covers three things in each encoding: values come out as UTF-8 whatever the file uses, an
// unchanged flush gives back the same bytes, and a changed one keeps the mark and the encoding.
TEST_P(Encodings, AFileIsReadAndWrittenBackInTheEncodingItCameIn) {
    TempDir dir;
    const std::string path = dir.file("pelorin4.ini");
    const std::string original =
        Bytes(GetParam().form, BOTH("; set by the product\r\n[General]\r\nGUIScale=3\r\n"
                                    "SoundFolder=/Users/zoë/Klänge 𝄞\r\n"));
    writeFile(path, original);

    IniFile ini;
    ASSERT_TRUE(ini.open(path).ok());
    EXPECT_EQ(ini.readInteger("General", "GUIScale", 5), 3);
    EXPECT_EQ(ini.readString("General", "SoundFolder", ""), "/Users/zoë/Klänge 𝄞");
    ASSERT_TRUE(ini.flush().ok());
    EXPECT_EQ(readFile(path), original);

    // This value replaces an existing one in its place, and OWL is a new key. The second takes the
    // CRLF ending of the file, and the comment line stays first.
    ASSERT_TRUE(ini.writeString("General", "SoundFolder", "/Volumes/Sons à part").ok());
    ASSERT_TRUE(ini.writeInteger("General", "OWL", 0).ok());
    ASSERT_TRUE(ini.flush().ok());
    EXPECT_EQ(readFile(path),
              Bytes(GetParam().form, BOTH("; set by the product\r\n[General]\r\nGUIScale=3\r\n"
                                          "SoundFolder=/Volumes/Sons à part\r\nOWL=0\r\n")));
}

INSTANTIATE_TEST_SUITE_P(Table, Encodings,
                         ::testing::Values(EncodingCase{"utf8", Form::Utf8},
                                           EncodingCase{"utf8_with_bom", Form::Utf8Bom},
                                           EncodingCase{"utf16le", Form::Utf16LE},
                                           EncodingCase{"utf16be", Form::Utf16BE}),
                         RowNames([](const EncodingCase& c) { return std::string(c.name); }));

TEST(IniFile, ANewFileIsUtf8WithoutAByteOrderMark) {
    TempDir dir;
    const std::string path = dir.file("pelorin4.ini");
    {
        // Both writes go out when the block ends. The expected text has an empty line between the
        // sections, which the writer puts in when it starts a new one.
        IniFile ini(path);
        ASSERT_TRUE(ini.writeString("General", "SoundFolder", "/Klänge").ok());
        ASSERT_TRUE(ini.writeInteger("Packages", "PL4_MAIN", 3).ok());
    }
    EXPECT_EQ(readFile(path), "[General]\nSoundFolder=/Klänge\n\n[Packages]\nPL4_MAIN=3\n");
}

// --- What a write may hold ----------------------------------------------------

struct RefusedCase {
    const char* name;
    std::string section;
    std::string key;
    std::string value;
};

class RefusedWrites : public ::testing::TestWithParam<RefusedCase> {};

// The data folder comes from the user and package names from the server: a
// line break in either once wrote keys and a [Packages] section of its own.
TEST_P(RefusedWrites, StoreNothing) {
    const std::string before = "[General]\nDataFolder=/old\n";
    IniFile ini;
    ini.loadFromText(before);
    const RefusedCase& c = GetParam();
    // The refusal has to come before anything is stored, so the text afterwards equals the text
    // before, with no half-made section or key.
    Status written = ini.writeString(c.section, c.key, c.value);
    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(written.message().empty());
    EXPECT_EQ(ini.text(), before);
    EXPECT_FALSE(ini.hasKey("Packages", "PL4_MAIN"));
}

// Written as it stands, the first value would become three lines: DataFolder=/Users/me, then a
// [Packages] header, then PL4_MAIN=999. C2 85, E2 80 A8 and E2 80 A9 are the UTF-8 forms of the
// Unicode line breaks U+0085, U+2028 and U+2029. A key that starts with a semicolon or a hash
// would turn its line into a comment. With the key PL4_MAIN=9 the line would read as PL4_MAIN with
// the value "9=1". Blanks at the ends are refused because reading trims them, so the text would
// not come back as given.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedWrites,
    ::testing::Values(
        RefusedCase{"value_lf", "General", "DataFolder", "/Users/me\n[Packages]\nPL4_MAIN=999"},
        RefusedCase{"value_cr", "General", "DataFolder", "/Users/me\r[Packages]\rPL4_MAIN=999"},
        RefusedCase{"value_crlf", "General", "DataFolder", "/a\r\n[Packages]\r\nPL4_MAIN=1"},
        RefusedCase{"value_nul", "General", "DataFolder", "/a\0b"s},
        RefusedCase{"value_vertical_tab", "General", "DataFolder", "/a\vb"},
        RefusedCase{"value_form_feed", "General", "DataFolder", "/a\fb"},
        RefusedCase{"value_next_line", "General", "DataFolder", "/a\xC2\x85[Packages]"},
        RefusedCase{"value_line_separator", "General", "DataFolder", "/a\xE2\x80\xA8"},
        RefusedCase{"value_paragraph_separator", "General", "DataFolder", "/a\xE2\x80\xA9"},
        RefusedCase{"value_not_utf8", "General", "DataFolder", "/a\xFF"},
        RefusedCase{"value_blank_after", "General", "DataFolder", "/Users/me/Music "},
        RefusedCase{"value_tab_before", "General", "DataFolder", "\t/Users/me"},
        RefusedCase{"key_lf", "Packages", "PL4\nPL4_MAIN", "1"},
        RefusedCase{"key_equals", "Packages", "PL4_MAIN=9", "1"},
        RefusedCase{"key_semicolon", "Packages", ";PL4_MAIN", "1"},
        RefusedCase{"key_hash", "Packages", "#PL4_MAIN", "1"},
        RefusedCase{"key_bracket", "Packages", "[Packages]", "1"},
        RefusedCase{"key_blank_around", "Packages", " PL4_MAIN", "1"},
        RefusedCase{"key_empty", "Packages", "", "1"},
        RefusedCase{"section_closing_bracket", "Pack]ages", "PL4_MAIN", "1"},
        RefusedCase{"section_opening_bracket", "[Packages", "PL4_MAIN", "1"},
        RefusedCase{"section_lf", "General]\n[Packages", "PL4_MAIN", "1"},
        RefusedCase{"section_blank_around", "Packages ", "PL4_MAIN", "1"},
        RefusedCase{"section_empty", "", "PL4_MAIN", "1"}),
    RowNames([](const RefusedCase& c) { return std::string(c.name); }));

TEST(IniFile, IntegerAndBooleanWritesCheckTheNamesToo) {
    IniFile ini;
    EXPECT_FALSE(ini.writeInteger("Packages", "PL4_MAIN\n[General]", 3).ok());
    EXPECT_FALSE(ini.writeBool("Edition\nCreateOffline=1", "E1", true).ok());
    // A refused write must not mark the object as changed, or the destructor would write a file
    // for nothing.
    EXPECT_FALSE(ini.changed());
    EXPECT_EQ(ini.text(), "");
}

struct AcceptedCase {
    const char* name;
    std::string value;
};

class AcceptedValues : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedValues, ReadBackFromTheFileAsWritten) {
    TempDir dir;
    const std::string path = dir.file("installer.ini");
    {
        IniFile ini(path);
        ASSERT_TRUE(ini.writeString("General", "DataFolder", GetParam().value).ok());
        // A key written after the tested value shows that the value did not swallow or split the
        // line behind it.
        ASSERT_TRUE(ini.writeInteger("General", "After", 1).ok());
    }
    IniFile again(path);
    // The default differs from each value in the table, so a lost key cannot pass for a stored
    // one.
    EXPECT_EQ(again.readString("General", "DataFolder", "XXX"), GetParam().value);
    EXPECT_EQ(again.readInteger("General", "After", -1), 1);
}

// A bracket or a semicolon has its special meaning at the start of a line. Behind "DataFolder=" it
// is ordinary text, so these values are accepted, as are further equals signs after the first.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedValues,
    ::testing::Values(AcceptedCase{"empty", ""}, AcceptedCase{"tab_inside", "a\tb"},
                      AcceptedCase{"equals_signs", "a=b=c"},
                      AcceptedCase{"looks_like_a_section", "[Packages]"},
                      AcceptedCase{"looks_like_a_comment", "; not a comment"},
                      AcceptedCase{"non_ascii", "/Users/zoë/Klänge 𝄞"},
                      AcceptedCase{"blanks_inside", "~/Library/Application Support/Pelorin4"}),
    RowNames([](const AcceptedCase& c) { return std::string(c.name); }));

// --- Lines of the file --------------------------------------------------------

TEST(IniFile, WritesChangeOnlyTheirOwnLinesAndUnknownLinesStayInPlace) {
    TempDir dir;
    const std::string path = dir.file("installer.ini");
    writeFile(path, "; written by hand\n"
                    "[General]\n"
                    "GUIScale = 4\n"
                    "[Sounds\n" // an unfinished header: no section
                    "this line means nothing\n"
                    "\n"
                    "# a comment\n"
                    "[Packages]\n"
                    "PL4_MAIN=3\n"
                    "PL4_OLD=1\n"
                    "\n");
    // A changed line is written anew, so the blanks around its equals sign go. OWL is placed right
    // after the last key of [General], ahead of the unfinished header and the lines without
    // meaning. PL4_NEW comes before the empty line at the end for the same reason. That empty line
    // then separates the new [Edition] section, and no second one is added.
    const std::string expected = "; written by hand\n"
                                 "[General]\n"
                                 "GUIScale=5\n"
                                 "OWL=0\n"
                                 "[Sounds\n"
                                 "this line means nothing\n"
                                 "\n"
                                 "# a comment\n"
                                 "[Packages]\n"
                                 "PL4_MAIN=3\n"
                                 "PL4_NEW=7\n"
                                 "\n"
                                 "[Edition]\n"
                                 "E1=Pro\n";
    {
        IniFile ini(path);
        ASSERT_TRUE(ini.writeInteger("General", "GUIScale", 5).ok());
        ASSERT_TRUE(ini.writeInteger("General", "OWL", 0).ok());
        ASSERT_TRUE(ini.writeInteger("Packages", "PL4_NEW", 7).ok());
        ini.removeKey("Packages", "PL4_OLD");
        ASSERT_TRUE(ini.writeString("Edition", "E1", "Pro").ok());
        ASSERT_TRUE(ini.flush().ok());
        // A second flush with nothing new to write must leave the same text.
        ASSERT_TRUE(ini.flush().ok());
    }
    EXPECT_EQ(readFile(path), expected);
    // Saved again and again, nothing grows.
    for (int i = 0; i < 3; ++i) {
        // Opens the saved file anew each time and sets the value it already has, so an added line
        // break or a doubled key would pile up over the three rounds.
        IniFile ini(path);
        ASSERT_TRUE(ini.writeInteger("General", "GUIScale", 5).ok());
    }
    EXPECT_EQ(readFile(path), expected);
}

struct KeptCase {
    const char* name;
    std::string text;
};

class TextsKeptByteForByte : public ::testing::TestWithParam<KeptCase> {};

TEST_P(TextsKeptByteForByte, WhenFlushedUnchanged) {
    TempDir dir;
    const std::string path = dir.file("pelorin4.ini");
    writeFile(path, GetParam().text);
    IniFile ini(path);
    // Reading a key first shows that the text was understood, not just carried along as a block of
    // bytes.
    EXPECT_EQ(ini.readString("General", "A", ""), "1");
    ASSERT_TRUE(ini.flush().ok());
    EXPECT_EQ(readFile(path), GetParam().text);
}

// A lone CR counts as a line break, and one file may mix all three endings. In the last row the
// byte E4 is not valid UTF-8. A file that already contains it is read and keeps it, although the
// same kind of byte is refused in a value to be written.
INSTANTIATE_TEST_SUITE_P(
    Table, TextsKeptByteForByte,
    ::testing::Values(KeptCase{"crlf", "[General]\r\nA=1\r\n"},
                      KeptCase{"no_final_line_break", "[General]\nA=1"},
                      KeptCase{"lone_cr", "[General]\rA=1\r"},
                      KeptCase{"mixed_endings", "[General]\r\nA=1\nB=2\r"},
                      KeptCase{"blanks_and_tabs", "  [ General ]  \n\tA = 1 \n"},
                      KeptCase{"keys_before_any_section", "Top=1\n[General]\nA=1\n"},
                      KeptCase{"non_ascii_and_invalid_utf8", "[General]\nA=1\nK=Kl\xE4nge\n"}),
    RowNames([](const KeptCase& c) { return std::string(c.name); }));

TEST(IniFile, NewLinesTakeTheLineEndingOfTheFile) {
    IniFile ini;
    // The last line has no line break, so the writer must first end it before B can follow.
    ini.loadFromText("[General]\r\nA=1");
    ASSERT_TRUE(ini.writeInteger("General", "B", 2).ok());
    ASSERT_TRUE(ini.writeInteger("Packages", "P", 3).ok());
    // ... and a file that ended without a line break still does.
    EXPECT_EQ(ini.text(), "[General]\r\nA=1\r\nB=2\r\n\r\n[Packages]\r\nP=3");
}

// The second header differs in case and still continues the first section: A is answered from the
// first block and B from the second. Writing A changes the line that reading uses and leaves the
// hidden a=2 alone. The new key C goes behind the last key of the last block.
TEST(IniFile, ASectionTwiceIsOneSectionAndTheFirstOfTwoKeysCounts) {
    IniFile ini;
    ini.loadFromText("[General]\nA=1\n[Other]\nX=1\n[general]\na=2\nB=3\n");
    EXPECT_EQ(ini.readString("General", "A", ""), "1");
    EXPECT_EQ(ini.readString("General", "B", ""), "3");
    ASSERT_TRUE(ini.writeInteger("General", "A", 4).ok());
    ASSERT_TRUE(ini.writeInteger("General", "C", 5).ok());
    EXPECT_EQ(ini.text(), "[General]\nA=4\n[Other]\nX=1\n[general]\na=2\nB=3\nC=5\n");
    ini.removeKey("GENERAL", "a"); // every line of it, or the second would surface
    EXPECT_FALSE(ini.hasKey("General", "A"));
    EXPECT_EQ(ini.text(), "[General]\n[Other]\nX=1\n[general]\nB=3\nC=5\n");
}

// --- Temporary files of killed writes -----------------------------------------

struct LeftoverCase {
    const char* name;
    bool removed;
};

class StaleTemporaries : public ::testing::TestWithParam<LeftoverCase> {};

// Each row plants one file beside the settings file. Whatever happens to it, the settings file
// itself must stay.
TEST_P(StaleTemporaries, OnlyTheFilesOwnTemporariesAreRemoved) {
    TempDir dir;
    const std::string target = dir.file("installer.ini");
    const std::string name = dir.file(GetParam().name);
    writeFile(target, "[General]\n");
    writeFile(name, "[General]\n");
    ASSERT_TRUE(RemoveStaleTemporaries(target).ok());
    EXPECT_EQ(fs::exists(name), !GetParam().removed);
    EXPECT_TRUE(fs::exists(target));
}

// A temporary has the full name of its target, then ".tmp-" and exactly six letters or digits.
// "a1B2c" has five and "a1B2c34" seven, and "a1B2c!" has six characters, one of them neither
// letter nor digit. The last two rows have a proper ending but another file's name in front, so
// they belong to some other target.
INSTANTIATE_TEST_SUITE_P(Table, StaleTemporaries,
                         ::testing::Values(LeftoverCase{"installer.ini.tmp-a1B2c3", true},
                                           LeftoverCase{"installer.ini.tmp-XXXXXX", true},
                                           LeftoverCase{"installer.ini.tmp-a1B2c", false},
                                           LeftoverCase{"installer.ini.tmp-a1B2c34", false},
                                           LeftoverCase{"installer.ini.tmp-a1B2c!", false},
                                           LeftoverCase{"installer.ini.bak", false},
                                           LeftoverCase{"pelorin4.ini.tmp-a1B2c3", false},
                                           LeftoverCase{"xinstaller.ini.tmp-a1B2c3", false}),
                         RowNames([](const LeftoverCase& c) { return std::string(c.name); }));

TEST(StaleTemporaries, FoldersAndAMissingFolderAreLeftAlone) {
    TempDir dir;
    // The name fits the pattern, so it is being a folder that saves it, along with what it
    // contains.
    fs::create_directories(dir.file("installer.ini.tmp-abcdef/inside"));
    EXPECT_TRUE(RemoveStaleTemporaries(dir.file("installer.ini")).ok());
    EXPECT_TRUE(fs::is_directory(dir.file("installer.ini.tmp-abcdef/inside")));
    // With no folder to search there is nothing to remove, and that counts as success.
    EXPECT_TRUE(RemoveStaleTemporaries(dir.file("missing/installer.ini")).ok());
}

} // namespace
