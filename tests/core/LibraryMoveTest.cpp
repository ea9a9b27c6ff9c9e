/*
 * Moves a small but varied library between two folders and checks that the files, installer.ini,
 * the product's settings and the folders in memory agree afterwards. A move begins by recording
 * its target, copies and verifies, switches the records over and then removes the old library;
 * run() does it in one call, and the crash test calls the steps one by one. Two keys in
 * installer.ini stand for unfinished work, and FinishLibraryMove() settles them at the next
 * start-up, which restart() imitates. LibraryMoveRun does the same move on a thread and reports
 * its end through a loop that the test has to run. The last tests cover how a picked folder
 * becomes a library folder and why one is refused.
 */
#include "app/library/LibraryMove.h"
#include "app/library/LibraryFolder.h"
#include "app/library/LibraryMoveRun.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/QueueLoop.h"
#include "engine/download/Sha256.h"
#include "install/ledger/InstallationVerifier.h"
#include "install/ledger/Ledger.h"
#include "model/Folders.h"

#include "TempDir.h"

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::app;
namespace fs = std::filesystem;

namespace {

// Every entry below a folder: its kind and mode, and its bytes or link text.
// The move's own marker is not part of the library's content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    // Keyed by relative path, so snapshots of two roots can be compared directly and the order in
    // which a folder lists its entries does not matter.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // An error ends the walk instead of throwing. A missing root therefore gives an empty map,
    // which differs from the fixture's original and fails the comparison. Links to folders are not
    // followed.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(root).string();
        if (relative == model::kLibraryMarker)
            continue;
        // lstat describes a link itself and not the file it points to, so a link that was copied
        // as a plain file shows up as a difference.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // Both numbers are decimal: the read-only text file, kind 0100000 and mode 0444 in octal,
        // becomes "32768:292:ro". A pipe gets its kind and mode but no content, since reading one
        // would block.
        std::string value =
            std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_mode & 07777) + ":";
        if (S_ISLNK(st.st_mode))
            value += fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode))
            value += readFile(it->path().string());
        out[relative] = value;
    }
    return out;
}

std::string Bytes(std::size_t n, char seed) {
    std::string s(n, '\0');
    // The term i * 7 repeats every 256 bytes, and i / 4099 shifts that pattern now and then, so
    // blocks copied to the wrong place are noticed. With seed 'a', byte 256 is 'a' again, but byte
    // 4352 is 'b', because 4352 / 4099 adds 1.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 7 + i / 4099);
    return s;
}

// A library with sound data larger than a copy block, a cached package, an
// offline key, a link, a read-only and an executable file; the product's
// settings point at its sound data.
class LibraryMoveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folders = model::MakeFolders(dir.file("home"), "");
        base::CreateFolder(folders.Installer);
        const std::string& lib = folders.Data;
        base::CreateFolder(lib + "/data/sounds");
        base::CreateFolder(lib + "/cache");
        base::CreateFolder(lib + "/Offline");
        // 3145745 bytes: the odd 17 at the end leave a last block that is not full. The empty file
        // after it covers the other end, a file for which there is nothing to copy.
        writeFile(lib + "/data/sounds/piano.wav", Bytes(3 * 1024 * 1024 + 17, 'a'));
        writeFile(lib + "/data/sounds/empty.wav", "");
        writeFile(lib + "/cache/PL4_Core.pkg", Bytes(70000, 'c'));
        writeFile(lib + "/Offline/key.dat", "KEY");
        // The mode is set after the text is written, because a file with mode 0444 could not be
        // opened for writing afterwards by an ordinary user.
        writeFile(lib + "/data/readonly.txt", "ro");
        ::chmod((lib + "/data/readonly.txt").c_str(), 0444);
        writeFile(lib + "/data/tool", "#!/bin/sh\n");
        ::chmod((lib + "/data/tool").c_str(), 0755);
        // The target is relative to the link's own folder, so the link text stays the same in the
        // moved library and still leads to the moved sample.
        fs::create_symlink("sounds/piano.wav", lib + "/data/link.wav");
        // Taken once the library is complete. Whatever a test adds to the library later is not in
        // it, which the pipe test makes use of.
        original = Snapshot(lib);
        ASSERT_TRUE(installer.open(folders.InstallerIniPath()).ok());
        ASSERT_TRUE(installer.writeString("General", "DataFolder", lib).ok());
        // The tests and the imitated start-up read installer.ini from disk through objects of
        // their own, so the value has to be written out here.
        ASSERT_TRUE(installer.flush().ok());
        base::IniFile product(folders.ProductIniPath());
        ASSERT_TRUE(product.writeString("General", "SoundFolder", lib + "/data").ok());
        ASSERT_TRUE(product.flush().ok());
        oldLibrary = lib;
        // The target itself is not created, just the folder above it. Tests can therefore tell
        // from its existence whether a failed move left anything behind.
        newLibrary = dir.file("drive2/Pelorin4Install");
        base::CreateFolder(dir.file("drive2"));
    }

    // The records as the next start-up reads them.
    std::string recorded(const char* key) {
        // Reads the file anew, so a value that was changed in memory and not written out is not
        // seen. A missing key and an empty value both come back as "".
        base::IniFile fresh(folders.InstallerIniPath());
        return fresh.readString("General", key, "");
    }
    std::string soundFolder() {
        base::IniFile product(folders.ProductIniPath());
        return product.readString("General", "SoundFolder", "");
    }
    // What a start-up after a crash makes of the records and folders.
    model::Folders restart(std::vector<std::string>* lines = nullptr) {
        // Starts from the default folders, as a new process does, and lets FinishLibraryMove()
        // change them by what the records say. The fixture's own folders stay as they are, so the
        // result shows what is on disk and not what is in memory.
        model::Folders again = model::MakeFolders(dir.file("home"), "");
        base::IniFile records;
        EXPECT_TRUE(records.open(again.InstallerIniPath()).ok());
        std::vector<std::string> said = FinishLibraryMove(records, again);
        if (lines)
            *lines = said;
        return again;
    }

    TempDir dir;
    // Handed to LibraryMove together with installer. A move that succeeds changes Data and Cache
    // in this very object.
    model::Folders folders;
    base::IniFile installer;
    std::map<std::string, std::string> original;
    std::string oldLibrary;
    std::string newLibrary;
};

TEST_F(LibraryMoveTest, MovesTheWholeLibraryAndTheRecordsAndFoldersFollow) {
    LibraryMove move(installer, folders);
    // Progress arrives many times in one phase, so repeats in a row are dropped. What is left
    // shows the order, and a phase entered a second time would appear twice.
    std::vector<LibraryMovePhase> phases;
    ASSERT_TRUE(move.run(newLibrary, {},
                         [&](LibraryMovePhase phase, std::uint64_t, std::uint64_t) {
                             if (phases.empty() || phases.back() != phase)
                                 phases.push_back(phase);
                         })
                    .ok());
    EXPECT_EQ(Snapshot(newLibrary), original);
    EXPECT_FALSE(fs::exists(oldLibrary));
    EXPECT_EQ(phases,
              (std::vector<LibraryMovePhase>{LibraryMovePhase::Copying, LibraryMovePhase::Verifying,
                                             LibraryMovePhase::Removing}));
    EXPECT_EQ(folders.Data, newLibrary);
    EXPECT_EQ(folders.Cache, newLibrary);
    // The new place is in both folder keys, and the two keys for unfinished work are empty, so the
    // next start-up has nothing to settle.
    EXPECT_EQ(recorded(kLibraryFolderKey), newLibrary);
    EXPECT_EQ(recorded("DataFolder"), newLibrary);
    EXPECT_EQ(recorded(kLibraryMoveToKey), "");
    EXPECT_EQ(recorded(kLibraryOldKey), "");
    // The part below the library is kept: old library + "/data" becomes new library + "/data".
    EXPECT_EQ(soundFolder(), newLibrary + "/data");
    EXPECT_EQ(restart().Data, newLibrary);
}

// A pipe someone left in the library is not copied, so the check of the copy
// must not ask for it.
TEST_F(LibraryMoveTest, APipeInTheLibraryStaysBehindAndTheMoveSucceeds) {
    ASSERT_EQ(::mkfifo((oldLibrary + "/data/pipe").c_str(), 0600), 0);
    LibraryMove move(installer, folders);
    base::Status moved = move.run(newLibrary, {}, {});
    ASSERT_TRUE(moved.ok()) << moved.message();
    // The original was taken before the pipe was made, so equality shows that the pipe was not
    // copied. It is removed with the old folder and is in neither place afterwards.
    EXPECT_EQ(Snapshot(newLibrary), original);
    EXPECT_FALSE(fs::exists(oldLibrary));
    EXPECT_EQ(recorded(kLibraryFolderKey), newLibrary);
}

TEST_F(LibraryMoveTest, TheLedgersFilesInTheLibraryAreFoundAtTheirNewPlace) {
    // Recorded against the library's root name, not its path.
    install::Ledger ledger;
    ASSERT_TRUE(
        ledger.open(folders.LedgerPath(), base::SqliteDatabase::Open::CreateIfMissing).ok());
    install::PackageFiles files;
    files.package = "PL4_Sounds";
    files.version = 2;
    files.product = "Pelorin 4 Sounds";
    install::LedgerFile file;
    // Both parts are needed to find the file: the root name data stands for the library folder,
    // and the path below it begins with a data folder of its own.
    file.root = "data";
    file.path = "data/sounds/piano.wav";
    file.size = 3 * 1024 * 1024 + 17;
    // The mode on disk has to be the recorded one or the verifier would report it as wrong;
    // setting it explicitly makes the test independent of the umask.
    file.mode = 0644;
    ::chmod((oldLibrary + "/data/sounds/piano.wav").c_str(), 0644);
    // The digest is taken at the old place, so an intact verdict after the move also shows that
    // the sample's bytes came through unchanged.
    file.sha256 = engine::Sha256OfFile(oldLibrary + "/data/sounds/piano.wav").value();
    files.files.push_back(file);
    ASSERT_TRUE(ledger.record(files).ok());

    LibraryMove move(installer, folders);
    ASSERT_TRUE(move.run(newLibrary, {}, {}).ok());
    // The verifier is built after the move and from the same folders object, which now names the
    // new library. The installed version is passed in directly, as this test writes none to
    // installer.ini.
    const install::VerifyReport report =
        install::InstallationVerifier(folders, 1).verify(ledger, {{"PL4_Sounds", 2}}, {});
    EXPECT_EQ(report.outcome, install::VerifyOutcome::Intact) << report.reason;
    EXPECT_EQ(report.files, 1u);
}

TEST_F(LibraryMoveTest, ACancelMidwayLeavesTheOldLibraryWholeAndInUse) {
    LibraryMove move(installer, folders);
    base::CancelToken cancel;
    std::uint64_t seen = 0;
    // The first progress report cancels the move, so it stops after some bytes were copied and
    // before the copy is complete.
    const base::Status moved =
        move.run(newLibrary, cancel, [&](LibraryMovePhase, std::uint64_t done, std::uint64_t) {
            seen = done;
            cancel.cancel();
        });
    EXPECT_EQ(moved.code(), base::ErrorCode::Cancelled);
    // Shows that the cancel came while bytes were being copied. Had the move been cancelled before
    // the first block, the checks below would pass without a partial copy to remove.
    EXPECT_GT(seen, 0u);
    EXPECT_EQ(Snapshot(oldLibrary), original);
    EXPECT_FALSE(fs::exists(newLibrary));
    EXPECT_EQ(folders.Data, oldLibrary);
    // No folder key was ever written, since the records are switched over after the verification
    // and the move did not get that far. The key for the target, written at the start, is cleared
    // again.
    EXPECT_EQ(recorded(kLibraryFolderKey), "");
    EXPECT_EQ(recorded(kLibraryMoveToKey), "");
    EXPECT_EQ(soundFolder(), oldLibrary + "/data");
}

TEST_F(LibraryMoveTest, ATargetWithoutRoomIsRefusedBeforeAnythingIsCopied) {
    struct Case {
        const char* name;
        std::uint64_t freeAtStart; // then shrinking by what is written
    } cases[] = {
        {"full from the start", 1024 * 1024},
        {"room for the library but not the reserve", 3 * 1024 * 1024 + 70000 + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule supplies the figure for free space in place of the real disk's, so the refusal
        // does not depend on the machine that runs the test.
        install::TreeCopyRule rule;
        rule.freeBytes = [&](const std::string&) {
            return std::optional<std::uint64_t>(c.freeAtStart);
        };
        LibraryMove move(installer, folders, rule);
        const base::Status moved = move.run(newLibrary, {}, {});
        EXPECT_EQ(moved.code(), base::ErrorCode::Disk);
        EXPECT_NE(moved.message().find("Not enough free space"), std::string::npos)
            << moved.message();
        // Refusing must come before the first change: no target folder, no target in the records
        // and an untouched library.
        EXPECT_FALSE(fs::exists(newLibrary));
        EXPECT_EQ(recorded(kLibraryMoveToKey), "");
        EXPECT_EQ(Snapshot(oldLibrary), original);
    }
}

TEST_F(LibraryMoveTest, ADiskThatFillsDuringTheCopyEndsItAndTheCopyGoes) {
    install::TreeCopyRule rule;
    int asked = 0;
    // Room at the check before the copy; another program fills the disk.
    rule.freeBytes = [&](const std::string&) {
        // The first two questions are answered with 1 TiB (1 << 40), and from the third on 1024
        // bytes are left, which is far too little for the rest of the library.
        return std::optional<std::uint64_t>(asked++ < 2 ? 1ull << 40 : 1024);
    };
    // An interval of one byte makes the copy ask for the free space again as it goes. With a large
    // interval this small library could be copied before the third question.
    rule.everyBytes = 1;
    LibraryMove move(installer, folders, rule);
    const base::Status moved = move.run(newLibrary, {}, {});
    EXPECT_EQ(moved.code(), base::ErrorCode::Disk) << moved.message();
    EXPECT_FALSE(fs::exists(newLibrary));
    EXPECT_EQ(Snapshot(oldLibrary), original);
    EXPECT_EQ(restart().Data, oldLibrary);
}

// A crash after each step of the move: the next start-up finds one whole
// library, the records name it, the product's settings point at it, and
// no second copy is left.
TEST_F(LibraryMoveTest, AfterACrashAtEachStepTheRecordsAgreeWithTheLibraryInUse) {
    // The values stand in the order of the move's steps, and the code below relies on it: stop >=
    // Switched means that the records already name the new library.
    enum class Stop { Begun, MidCopy, Verified, Switched, MidRemoval, Removed };
    struct Case {
        const char* name;
        Stop stop;
        bool newInUse;
    } cases[] = {
        {"before the copy", Stop::Begun, false},
        {"mid copy", Stop::MidCopy, false},
        {"after the verification, before the records", Stop::Verified, false},
        {"after the records, before the old copy went", Stop::Switched, true},
        {"while the old copy went", Stop::MidRemoval, true},
        {"after the old copy went, before the records forgot it", Stop::Removed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch; // a fresh installation for each case
        // Replaces the fixture's folders for this case. The library made in SetUp is used just as
        // a template to copy from and is not moved itself.
        folders = model::MakeFolders(scratch.file("home"), "");
        fs::create_directories(folders.Installer);
        fs::create_directories(fs::path(folders.Data).parent_path());
        // Without copy_symlinks the link would be copied as the sample it points to, and the final
        // comparison with the original would fail.
        fs::copy(oldLibrary, folders.Data,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // A copy of the path, because switchOver() changes folders.Data to the new place while the
        // old one is still needed below.
        const std::string from = folders.Data;
        const std::string to = scratch.file("drive2/Pelorin4Install");
        {
            // These objects live in a block of their own, so nothing held in memory reaches the
            // start-up below. It has to work from the files on disk, as after a real crash.
            base::IniFile records;
            ASSERT_TRUE(records.open(folders.InstallerIniPath()).ok());
            base::IniFile product(folders.ProductIniPath());
            ASSERT_TRUE(product.writeString("General", "SoundFolder", from + "/data").ok());
            ASSERT_TRUE(product.flush().ok());
            LibraryMove move(records, folders);
            // Begin records the target and returns the plan that the later steps work from.
            // Stopping right after it leaves a target in the records and no complete copy.
            base::Result<LibraryMovePlan> plan = move.begin(to);
            ASSERT_TRUE(plan.ok()) << plan.message();
            base::CancelToken crash;
            if (c.stop != Stop::Begun) {
                const base::Status copied = LibraryMove::copy(
                    plan.value(), crash,
                    [&](LibraryMovePhase, std::uint64_t, std::uint64_t) {
                        // The token plays the crash: cancelled at the first report, it ends the
                        // copy part-way, and no later step follows to put things in order.
                        if (c.stop == Stop::MidCopy)
                            crash.cancel();
                    },
                    move.rule());
                ASSERT_EQ(copied.ok(), c.stop != Stop::MidCopy);
            }
            if (c.stop >= Stop::Switched) {
                ASSERT_TRUE(move.switchOver(plan.value()).ok());
            }
            if (c.stop == Stop::MidRemoval) {
                // Removes part of the old library by hand, so the start-up finds a remainder that
                // it has to clear away while the new library is in use.
                fs::remove_all(from + "/data/sounds");
                fs::remove_all(from + "/cache");
            }
            if (c.stop == Stop::Removed) {
                // An empty text means that the old library went without a problem. The records
                // still name it at this point, and the start-up has to forget it.
                ASSERT_EQ(LibraryMove::removeOld(plan.value()), "");
            }
            // The process ends here without another word.
        }
        model::Folders again = model::MakeFolders(scratch.file("home"), "");
        base::IniFile records;
        ASSERT_TRUE(records.open(again.InstallerIniPath()).ok());
        (void)FinishLibraryMove(records, again);
        // The switch of the records decides. Before it even a complete and verified copy is thrown
        // away and the old library stays; after it the new one is kept and the old one goes.
        const std::string inUse = c.newInUse ? to : from;
        const std::string other = c.newInUse ? from : to;
        EXPECT_EQ(again.Data, inUse);
        EXPECT_EQ(Snapshot(inUse), original);
        EXPECT_FALSE(fs::exists(other));
        base::IniFile onDisk(again.InstallerIniPath());
        EXPECT_EQ(LibraryFolderInUse(onDisk, again.Data), inUse);
        // hasKey() is stricter than recorded(): the key must be gone from the file and not merely
        // empty.
        EXPECT_FALSE(onDisk.hasKey("General", kLibraryMoveToKey));
        EXPECT_FALSE(onDisk.hasKey("General", kLibraryOldKey));
        base::IniFile product(again.ProductIniPath());
        EXPECT_EQ(product.readString("General", "SoundFolder", ""), inUse + "/data");
    }
}

TEST_F(LibraryMoveTest, AFolderNamedByAnUnfinishedMoveIsRemovedOnlyWhenTheMoveMadeIt) {
    // The records name a folder the move never marked as its copy.
    base::CreateFolder(newLibrary);
    // The folder lacks the marker by which a move knows its own copy. The start-up must drop the
    // unfinished move from the records but leave the folder and this file alone.
    writeFile(newLibrary + "/mine.txt", "the user's");
    ASSERT_TRUE(installer.writeString("General", kLibraryMoveToKey, newLibrary).ok());
    ASSERT_TRUE(installer.flush().ok());
    std::vector<std::string> lines;
    EXPECT_EQ(restart(&lines).Data, oldLibrary);
    EXPECT_EQ(readFile(newLibrary + "/mine.txt"), "the user's");
    EXPECT_EQ(recorded(kLibraryMoveToKey), "");
}

TEST_F(LibraryMoveTest, AMovedLibraryOnADriveThatIsNotThereIsNamedNotReplaced) {
    ASSERT_TRUE(
        installer.writeString("General", kLibraryFolderKey, "/nonexistent/drive/Pelorin4Install")
            .ok());
    ASSERT_TRUE(installer.flush().ok());
    std::vector<std::string> lines;
    // The default place still holds a whole library here, and it must not be taken instead. The
    // recorded path stays in use and one line tells that it was not found.
    EXPECT_EQ(restart(&lines).Data, "/nonexistent/drive/Pelorin4Install");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Library folder not found: /nonexistent/drive/Pelorin4Install");
}

TEST_F(LibraryMoveTest, OnItsThreadATargetWithoutRoomIsRefusedOnceMeasuredBeforeAnyCopy) {
    install::TreeCopyRule rule;
    // 1 << 20 is 1 MiB, while the piano sample alone has more than 3 MiB.
    rule.freeBytes = [](const std::string&) { return std::optional<std::uint64_t>(1 << 20); };
    base::QueueLoop loop;
    LibraryMove move(installer, folders, rule);
    // Declared after the loop and the move it works with, so it is destroyed before both of them.
    LibraryMoveRun run(loop, move);
    std::optional<base::Status> end;
    // Start succeeds although the move cannot: the library is measured on the thread, so the
    // refusal arrives later as the status given to the callback.
    ASSERT_TRUE(run.start(newLibrary, [&](base::Status s) { end = s; }).ok());
    // The callback is delivered by this loop, so the end is seen here and not on the move's
    // thread. Without running the loop, end would stay empty.
    ASSERT_TRUE(loop.runUntil([&] { return end.has_value(); }));
    EXPECT_EQ(end->code(), base::ErrorCode::Disk) << end->message();
    EXPECT_FALSE(fs::exists(newLibrary));
    EXPECT_EQ(recorded(kLibraryMoveToKey), "");
    EXPECT_EQ(folders.Data, oldLibrary);
    EXPECT_EQ(Snapshot(oldLibrary), original);
    // A folder that will not do is refused at once.
    EXPECT_EQ(run.start(oldLibrary + "/data", {}).code(), base::ErrorCode::Refused);
}

TEST_F(LibraryMoveTest, OnItsThreadTheMoveEndsOnTheLoopAndACancelLeavesTheOldLibrary) {
    struct Case {
        const char* name;
        bool cancel;
    } cases[] = {{"to the end", false}, {"cancelled on the way back", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::QueueLoop loop;
        LibraryMove move(installer, folders);
        LibraryMoveRun run(loop, move);
        // The first case moves the library away, the second tries to bring it back.
        const std::string from = folders.Data;
        // The cases build on each other: the first leaves the library at newLibrary, so the second
        // starts from there. Swapping them would change what each one tests.
        const std::string to = from == oldLibrary ? newLibrary : oldLibrary;
        std::optional<base::Status> end;
        // Cancelled before the thread copies a block, whatever the machine's pace.
        if (c.cancel)
            run.cancel();
        // A cancel given before start() has to hold for the move that start() begins. If start()
        // cleared it, the second case would move the library back.
        ASSERT_TRUE(run.start(to, [&](base::Status s) { end = s; }).ok());
        ASSERT_TRUE(loop.runUntil([&] { return end.has_value(); }));
        EXPECT_FALSE(run.running());
        const std::string inUse = c.cancel ? from : to;
        EXPECT_EQ(end->ok(), !c.cancel) << end->message();
        EXPECT_EQ(folders.Data, inUse);
        EXPECT_EQ(Snapshot(inUse), original);
        // In the second case this is the default library place, which stays empty after the
        // cancel. The restart below must still find the library at the other place through the
        // records.
        EXPECT_FALSE(fs::exists(c.cancel ? to : from));
        EXPECT_EQ(restart().Data, inUse);
        EXPECT_EQ(recorded(kLibraryMoveToKey), "");
        EXPECT_EQ(recorded(kLibraryOldKey), "");
    }
}

TEST(LibraryFolderTest, APickedFolderHoldsTheLibraryInASubFolderOfItsName) {
    // The sub-folder's name is added once: a picked folder that already bears it is taken as it
    // is. A slash at the end and ".." are resolved first, the root gives no double slash, and an
    // empty choice stays empty.
    struct Case {
        const char* picked;
        const char* library;
    } cases[] = {
        {"/Volumes/Samples", "/Volumes/Samples/Pelorin4Install"},
        {"/Volumes/Samples/", "/Volumes/Samples/Pelorin4Install"},
        {"/Volumes/Samples/Pelorin4Install", "/Volumes/Samples/Pelorin4Install"},
        {"/Volumes/x/../Samples", "/Volumes/Samples/Pelorin4Install"},
        {"/", "/Pelorin4Install"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibraryFolderFor(c.picked), c.library) << c.picked;
}

TEST(LibraryFolderTest, TheCheckTellsWhyAFolderCannotHoldTheLibrary) {
    TempDir dir;
    const std::string current = dir.file("lib/Pelorin4Install");
    base::CreateFolder(current);
    base::CreateFolder(dir.file("empty"));
    base::CreateFolder(dir.file("full"));
    writeFile(dir.file("full/x"), "x");
    writeFile(dir.file("file"), "x");
    // Gets mode 0500 next, which allows entering the folder but not creating anything in it, so a
    // library below it cannot be made.
    base::CreateFolder(dir.file("locked"));
    ::chmod(dir.file("locked").c_str(), 0500);
    // The folder above the current library is refused as "inside itself" although it also holds
    // another entry, so that check comes before the one for other files. A folder that does not
    // exist yet is usable at any depth, as long as it can be created.
    struct Case {
        std::string folder;
        const char* problem; // empty: usable
    } cases[] = {
        {current, ""},
        {dir.file("new/deeper/Pelorin4Install"), ""},
        {dir.file("empty"), ""},
        {dir.file("full"), "This folder holds other files; choose an empty or a new one."},
        {dir.file("file"), "This is not a folder."},
        {current + "/data/Pelorin4Install", "The library cannot go inside itself."},
        {dir.file("lib"), "The library cannot go inside itself."},
        {"relative/Pelorin4Install", "Choose a folder."},
        {dir.file("locked/Pelorin4Install"), "This folder cannot be written."},
    };
    // A fixed figure in place of the real disk's, so the result below can be compared exactly.
    const auto reader = [](const std::string&) { return std::optional<std::uint64_t>(12345); };
    for (const Case& c : cases) {
        if (std::string(c.problem) == "This folder cannot be written." && ::geteuid() == 0)
            continue; // the superuser writes anywhere
        const LibraryFolderCheck check = CheckLibraryFolder(c.folder, current, reader);
        EXPECT_EQ(check.problem, c.problem) << c.folder;
        if (check.problem.empty()) {
            // The free space is compared for usable folders alone; a refused folder promises no
            // figure.
            EXPECT_EQ(check.freeBytes, std::optional<std::uint64_t>(12345));
        }
    }
    ::chmod(dir.file("locked").c_str(), 0700);
}

} // namespace
