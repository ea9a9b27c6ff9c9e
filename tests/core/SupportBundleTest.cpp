/*
 * Builds support bundles from a scratch home and compares the finished zip, entry by entry, with
 * the files laid out before. Each zip is read in two ways: a small parser walks the central
 * directory for names, methods and flags, and libarchive delivers the contents; ReadZip joins the
 * two by position. Tests mostly go through the fixture's build(), which passes the log lines on
 * and returns the entries in archive order. A helper that meets a broken zip records a test
 * failure and returns what it has, so the comparisons after it still run.
 */
#include "install/SupportBundle.h"

#include "model/Folders.h"

#include "TempDir.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    std::string content;
    // Compares name and content; as entries are held in a vector, comparing two lists checks their
    // order too.
    bool operator==(const Entry&) const = default;
};

// GoogleTest uses this when a comparison fails; it gives the size instead of the content, which
// keeps the report short.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << e.name << " (" << e.content.size() << " bytes)";
}

using Entries = std::vector<Entry>;
using Names = std::vector<std::string>;

// Reads a little-endian number from its highest byte down: the bytes 2E 00 with size 2 give 0x002E
// = 46. The cast to unsigned char keeps bytes from 0x80 up from turning negative, and at() throws
// if the file is too short.
unsigned Little(const std::string& bytes, size_t at, int size) {
    unsigned value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}

// One entry as the zip's central directory records it.
struct Recorded {
    std::string name; // the bytes as stored
    unsigned method = 0;
    bool utf8Name = false; // general purpose flag bit 11
};

std::vector<Recorded> CentralDirectory(const std::string& path) {
    const std::string bytes = readFile(path);
    // Searched from the back, since the end record comes last and the same four bytes could also
    // occur in packed data.
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) {
        ADD_FAILURE() << "no end record in " << path;
        return {};
    }
    std::vector<Recorded> out;
    // In the end record, offset 16 holds where the central directory starts and offset 10 how many
    // entries it has. An empty zip has a count of 0, so the loop does not run.
    size_t at = Little(bytes, end + 16, 4);
    for (unsigned n = Little(bytes, end + 10, 2); n > 0; --n) {
        EXPECT_EQ(bytes.substr(at, 4), std::string("PK\x01\x02", 4));
        const unsigned nameSize = Little(bytes, at + 28, 2);
        // The fixed part of a directory entry is 46 bytes long, with the flags at 8, the method at
        // 10 and the name's length at 28; the name follows directly after it.
        out.push_back({bytes.substr(at + 46, nameSize), Little(bytes, at + 10, 2),
                       (Little(bytes, at + 8, 2) & 0x800) != 0});
        // Skips the name, the extra field and the comment, each of variable length. For "log.txt"
        // with neither extra field nor comment the step is 46 + 7 = 53 bytes.
        at += 46 + nameSize + Little(bytes, at + 30, 2) + Little(bytes, at + 32, 2);
    }
    return out;
}

std::vector<unsigned> Methods(const std::string& path) {
    std::vector<unsigned> out;
    for (const Recorded& r : CentralDirectory(path))
        out.push_back(r.method);
    return out;
}

// The entries read back: names from the central directory, contents through
// libarchive, which checks every CRC.
Entries ReadZip(const std::string& path) {
    const std::vector<Recorded> recorded = CentralDirectory(path);
    Entries out;
    archive* zip = archive_read_new();
    archive_read_support_format_zip(zip);
    if (archive_read_open_filename(zip, path.c_str(), 16384) != ARCHIVE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << archive_error_string(zip);
        archive_read_free(zip);
        return out;
    }
    archive_entry* entry = nullptr;
    int next = ARCHIVE_OK;
    // A warning only says that a UTF-8 name has no form in the test's "C"
    // locale; the names come from the central directory.
    while ((next = archive_read_next_header(zip, &entry)) == ARCHIVE_OK || next == ARCHIVE_WARN) {
        // The number of entries read so far is the index of the current one. If libarchive finds
        // more than the directory lists, the name becomes "?" and the size comparison at the end
        // reports it.
        Entry e{out.size() < recorded.size() ? recorded[out.size()].name : "?", {}};
        char buffer[8192];
        la_ssize_t n = 0;
        while ((n = archive_read_data(zip, buffer, sizeof buffer)) > 0)
            e.content.append(buffer, static_cast<size_t>(n));
        // archive_read_data returns 0 at the end of an entry and a negative number on an error, so
        // this tells a complete entry from a damaged one.
        EXPECT_EQ(n, 0) << e.name << ": " << archive_error_string(zip);
        out.push_back(std::move(e));
    }
    // The loop also ends on an error, so the reason has to be checked: only the end of the archive
    // is a proper finish.
    EXPECT_EQ(next, ARCHIVE_EOF) << archive_error_string(zip);
    EXPECT_EQ(out.size(), recorded.size());
    archive_read_free(zip);
    return out;
}

Names NamesOf(const Entries& entries) {
    Names out;
    for (const Entry& e : entries)
        out.push_back(e.name);
    return out;
}

// A scratch home with an installer folder and no Documents folder.
class SupportBundleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folders = MakeFolders(dir.file("home"), dir.file("root"));
        fs::create_directories(folders.Installer);
    }

    std::string logs(const std::string& name) const { return folders.Product + "/logs/" + name; }
    std::string bundle() const { return folders.Home + "/Documents/Pelorin 4 - Support Files.zip"; }
    std::string logBak() const { return folders.Installer + "/log.bak"; }

    // Builds the bundle and returns its entries.
    Entries build(const std::vector<std::string>& lines) {
        Result<std::string> built = BuildSupportBundle(folders, lines);
        EXPECT_TRUE(built.ok()) << built.message();
        // Leaves early, because a failed result has no path to read; the failure itself is already
        // recorded.
        if (!built.ok())
            return {};
        EXPECT_EQ(built.value(), bundle());
        return ReadZip(bundle());
    }

    TempDir dir;
    Folders folders;
};

TEST_F(SupportBundleTest, FreshManagerGivesInstallerIniAndTheInMemoryLog) {
    writeFile(folders.InstallerIniPath(), "[General]\r\nVersion=2\r\n");
    // A log file with other content, to prove that the entry log.txt is made from the lines passed
    // in.
    writeFile(folders.Installer + "/log.txt", "the log file is not what goes in\n");

    const Entries entries = build({"[BRENNOX-P4M 1.2.7] [20191229-1]", "", "Loading profile"});

    // Each line gets one "\n", an empty one too, while the "\r\n" in installer.ini goes in byte
    // for byte.
    EXPECT_EQ(entries,
              (Entries{{"installer.ini", "[General]\r\nVersion=2\r\n"},
                       {"log.txt", "[BRENNOX-P4M 1.2.7] [20191229-1]\n\nLoading profile\n"}}));
    EXPECT_EQ(readFile(logBak()), "[BRENNOX-P4M 1.2.7] [20191229-1]\n\nLoading profile\n");
    EXPECT_EQ(Methods(bundle()), (std::vector<unsigned>{8, 8})); // deflate
}

// A restart after a failed session moved its log aside: it goes in next to
// this session's.
TEST_F(SupportBundleTest, ThePreviousSessionsLogComesAfterThisOne) {
    writeFile(folders.Installer + "/log.1.txt", "the session that failed\n");

    const Entries entries = build({"this session"});

    EXPECT_EQ(entries, (Entries{{"log.txt", "this session\n"},
                                {"log.1.txt", "the session that failed\n"}}));
}

TEST_F(SupportBundleTest, EntriesComeFlatInOrderWithOnlyThePlainTxtFilesOfTheLogsFolder) {
    writeFile(folders.InstallerIniPath(), "[General]\n");
    writeFile(folders.ProductIniPath(), "[General]\nGUIScale=5\n");
    writeFile(logs("b.txt"), "second");
    writeFile(logs("a.txt"), "first");
    writeFile(logs("K\xC3\xA4se.txt"), "non-ASCII name");
    writeFile(logs("notes.log"), "not a .txt");
    // Creates a folder whose name ends in .txt; neither the folder nor the file in it may be
    // collected.
    writeFile(logs("x.txt/inner.txt"), "a folder named x.txt");
    writeFile(dir.file("secret"), "a file of the user's elsewhere");
    // Following the link would put a file from outside the logs folder into a bundle that is sent
    // to someone else.
    fs::create_symlink(dir.file("secret"), logs("link.txt"));

    const Entries entries = build({"line"});

    // The logs are sorted by byte value, so the capital K (0x4B) comes before a (0x61). The files
    // were written in another order, b before a, to make the sorting show.
    EXPECT_EQ(NamesOf(entries), (Names{"installer.ini", "log.txt", "K\xC3\xA4se.txt", "a.txt",
                                       "b.txt", "pelorin4.ini"}));
    EXPECT_EQ(entries.at(3).content, "first");
    EXPECT_EQ(entries.at(5).content, "[General]\nGUIScale=5\n");
    EXPECT_EQ(Methods(bundle()), std::vector<unsigned>(6, 8));
    EXPECT_TRUE(CentralDirectory(bundle()).at(2).utf8Name);
}

TEST_F(SupportBundleTest, LogTxtOfTheLogsFolderComesBesideTheInMemoryLog) {
    writeFile(logs("log.txt"), "the product's log");

    const Entries entries = build({"manager line"});

    // Two entries may share a name in a zip. ReadZip pairs names and contents by position, so they
    // do not get mixed up.
    EXPECT_EQ(entries, (Entries{{"log.txt", "manager line\n"}, {"log.txt", "the product's log"}}));
}

TEST_F(SupportBundleTest, SecondBuildReplacesTheBundleAndTheLogBackup) {
    writeFile(folders.ProductIniPath(), "[General]\n");
    writeFile(logs("old.txt"), "old");
    build({"first"});
    // Sources of the first bundle are removed, so adding to the old archive instead of building a
    // new one would be noticed.
    fs::remove(folders.ProductIniPath());
    fs::remove(logs("old.txt"));

    const Entries entries = build({"first", "since the first click"});

    EXPECT_EQ(entries, (Entries{{"log.txt", "first\nsince the first click\n"}}));
    EXPECT_EQ(readFile(logBak()), "first\nsince the first click\n");
    // Only the bundle in Documents: no temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folders.Home + "/Documents"),
                            fs::directory_iterator()),
              1);
}

TEST_F(SupportBundleTest, WithNothingToCollectTheBundleIsAnEmptyValidZip) {
    // With the installer folder gone, log.bak cannot be written, and the log lines are then
    // missing from the bundle as well. This still counts as success, and the Documents folder has
    // to be created on the way.
    fs::remove_all(folders.Home); // not even the installer folder for log.bak

    EXPECT_TRUE(build({"line"}).empty());
    EXPECT_FALSE(fs::exists(logBak()));
}

TEST_F(SupportBundleTest, ZipThatCannotBeCreatedOrPutInPlaceIsAnError) {
    struct Blocker {
        std::string what;
        std::string file; // a file where a folder is needed
        std::string folder;
    };
    const std::string documents = folders.Home + "/Documents";
    // The first case stops the bundle from being created at all; the second lets the writing begin
    // but blocks the final name.
    for (const Blocker& b : {Blocker{"Documents is a file", documents, ""},
                             Blocker{"a folder holds the bundle's name", "", bundle()}}) {
        fs::remove_all(documents);
        if (!b.file.empty())
            writeFile(b.file, "x");
        if (!b.folder.empty())
            fs::create_directories(b.folder + "/inside");

        Result<std::string> built = BuildSupportBundle(folders, {"line"});

        EXPECT_FALSE(built.ok()) << b.what;
        // The message has to name the bundle the user would look for, not some temporary file.
        EXPECT_NE(built.message().find(bundle()), std::string::npos) << built.message();
        if (!b.folder.empty()) {
            // The folder in the way may be the user's own, so it must not be cleared to make room.
            // The one entry counted next is that folder itself.
            EXPECT_TRUE(fs::exists(b.folder + "/inside")) << b.what;
            EXPECT_EQ(std::distance(fs::directory_iterator(documents), fs::directory_iterator()), 1)
                << b.what << ": a temporary file was left";
        }
    }
}

TEST(SupportPromptTextTest, NamesTheAddressAndTheBundle) {
    EXPECT_EQ(SupportPromptText("help@example.com", "/Users/a/Documents/B.zip"),
              "Please send an email to help@example.com and attach the following file from your "
              "\"Documents\" folder:\r\n\r\n\r\n/Users/a/Documents/B.zip");
}

} // namespace
