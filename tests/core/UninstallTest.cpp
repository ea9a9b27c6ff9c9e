/*
 * Runs the uninstall on a scratch home and system root, then compares what is left on disk, what
 * was logged and what the user was told. The base fixture supplies the folders, the log,
 * installer.ini and hooks that record prompts and outside steps instead of carrying them out. A
 * test arranges files and fixture members first, calls click(), and reads the records afterwards.
 * Derived fixtures add a ledger of installed files and a data folder moved elsewhere, while the
 * parameterised suites vary the data folder's mode and the system link folder.
 */
#include "app/Uninstall.h"
#include "install/SystemLinkFolder.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerRoots.h"

#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "model/Folders.h"

#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::app;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// One call of the prompt hook as it arrived, kept so that wording and button labels can be checked
// after the click.
struct Prompt {
    bool confirmation = false;
    std::string header, text, first, second;
};

// Every path below root, for "nothing changed" comparisons.
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    // The error_code forms end the walk on a failure instead of throwing, so a missing root gives
    // an empty set. Links to folders are listed but not entered. Only paths are collected, not
    // contents.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().string());
    return out;
}

// A scratch home and system root with the manager's folders, its open log and
// installer.ini; the window's side of the uninstall recorded in `events`.
class UninstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folders = MakeFolders(dir.file("home"), dir.file("root"));
        // The default place of the system link folder. Tests that need another one overwrite this
        // before click().
        folders.SystemLink = folders.Home + "/Library/Application Support/Pelorin4";
        fs::create_directories(folders.Installer);
        // A fatal failure in SetUp keeps the test body from running, so no test starts with a
        // closed log or an unopened installer.ini.
        ASSERT_TRUE(log.open(folders.Installer + "/log.txt"));
        ASSERT_TRUE(installerIni.open(folders.InstallerIniPath()).ok());
    }

    std::string home(const std::string& relative) const { return folders.Home + "/" + relative; }
    // Writes the single byte "x", which is why survivors are later compared with "x" and ledger
    // entries have size 1. Callers rely on missing parent folders being made.
    static void put(const std::string& path) { writeFile(path, "x"); }

    // The four callbacks are given by position: prompt, elevated removal, stopping the worker,
    // closing the window. Each adds its name to events, so one comparison checks both the set of
    // steps and their order. They capture this and must not outlive the fixture.
    UninstallHooks hooks() {
        return {[this](bool confirmation, const std::string& header, const std::string& text,
                       const std::string& first, const std::string& second) {
                    prompts.push_back({confirmation, header, text, first, second});
                    events.push_back("prompt " + header);
                    // The state at the final prompt has to be sampled inside the hook, because
                    // after click() returns nothing tells whether the shutdown and the deletion
                    // came before or after it.
                    if (header == "Uninstalled") {
                        doneSawShutdown = shutdownDone && !log.isOpen();
                        doneSawProduct = fs::exists(folders.Product);
                    }
                    // Both prompts get the same answer. The default 1 is the first button, YES or
                    // OK.
                    return answer;
                },
                [this](const std::vector<LedgerInventory::Placed>& bundles) {
                    events.push_back("remove AAX");
                    placed = bundles;
                },
                [this] {
                    events.push_back("stop worker");
                    stopSawOpenLog = log.isOpen();
                },
                [this] { events.push_back("close window"); }};
    }

    // Makes a new Uninstall for each click from the members as they are then, so folders, offline
    // and answer can be set just before. The result is true after a confirmed uninstall and false
    // after a refusal.
    bool click() {
        Uninstall uninstall(folders, log, installerIni, offline, shutdownDone, hooks());
        return uninstall.bUninstallClick();
    }

    // Log lines about the system link folder.
    Lines systemLinkLines() const {
        // Called after the click, when the log file is already closed; the lines can still be read
        // from the log object.
        Lines out;
        for (const std::string& line : log.LogLines())
            if (line.starts_with("System link folder"))
                out.push_back(line);
        return out;
    }

    TempDir dir;
    Folders folders;
    Log log;
    IniFile installerIni;
    bool offline = false;
    // Handed to the uninstall, which sets it once the shutdown is done. After a refusal it must
    // still be false.
    bool shutdownDone = false;
    int answer = 1;

    std::vector<Prompt> prompts;
    Lines events;
    std::vector<LedgerInventory::Placed> placed;
    // These three flags start at the value the test does not expect. A hook that is never called
    // therefore fails the test instead of passing unnoticed.
    bool stopSawOpenLog = false;
    bool doneSawShutdown = false;
    bool doneSawProduct = true;
};

TEST_F(UninstallTest, YesRemovesEveryFolderOfTheListAndLeavesTheirNeighbours) {
    // The bundles carry both names, soundQ5 and Pelorin4, and a folder goes whole with whatever is
    // below it, without a ledger to list its files.
    const Lines gone = {folders.UserAU + "/soundQ5.component",
                        folders.UserAU + "/Pelorin4.component",
                        folders.UserVST + "/soundQ5.vst",
                        folders.UserVST + "/Pelorin4.vst",
                        folders.Applications + "/Pelorin4.app",
                        folders.Data, // the cache folder before any run
                        folders.SystemLink,
                        folders.Product};
    for (const std::string& folder : gone)
        put(folder + "/Contents/file");
    put(folders.Data + "/data/sound.wav");
    put(folders.Data + "/Offline/key.dat");
    // Bundles with the product's own name stay in the system-wide plug-in folders and the AAX
    // folder. Removing those belongs to the elevated step, which the hook here only records.
    const Lines kept = {folders.UserAU + "/Other.component",
                        folders.UserVST + "/Other.vst",
                        folders.Applications + "/Other.app",
                        folders.System("/Library/Audio/Plug-Ins/VST") + "/Pelorin4.vst",
                        folders.System("/Library/Audio/Plug-Ins/Components") +
                            "/Pelorin4.component",
                        folders.AAX + "/Pelorin4.aaxplugin",
                        folders.PreviousVersion,
                        home("Library/Application Support/Other")};
    for (const std::string& folder : kept)
        put(folder + "/file");

    EXPECT_TRUE(click());

    for (const std::string& folder : gone)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    for (const std::string& folder : kept)
        EXPECT_TRUE(fs::exists(folder + "/file")) << folder;
    // The whole list is compared, so a repeated step or an extra prompt fails as well as a missing
    // one.
    EXPECT_EQ(events, (Lines{"prompt WARNING", "remove AAX", "stop worker", "prompt Uninstalled",
                             "close window"}));
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_TRUE(prompts[0].confirmation);
    EXPECT_EQ(prompts[0].header, "WARNING");
    EXPECT_EQ(prompts[0].text,
              "This will remove all Pelorin 4 files from your computer. You should do this only "
              "if you are sure you DO NOT want to use Pelorin on this computer anymore.\r\n\r\n"
              "Are you sure you want to continue?");
    EXPECT_EQ(prompts[0].first, "YES");
    EXPECT_EQ(prompts[0].second, "NO");
    EXPECT_FALSE(prompts[1].confirmation);
    EXPECT_EQ(prompts[1].header, "Uninstalled");
    EXPECT_EQ(prompts[1].text, "Pelorin has been uninstalled. This application will now close.");
    EXPECT_EQ(prompts[1].first, "OK");
    EXPECT_EQ(prompts[1].second, "");
    // The worker is told to stop while the log is still open; the final
    // prompt comes after the shutdown and after the product folder went.
    EXPECT_TRUE(stopSawOpenLog);
    EXPECT_TRUE(doneSawShutdown);
    EXPECT_FALSE(doneSawProduct);
    // A system link folder that is removed as planned leaves no line of this kind in the log.
    EXPECT_TRUE(systemLinkLines().empty());
}

TEST_F(UninstallTest, ABandsRecordingsBelowMusicSurviveWhileTheProductsFoldersGo) {
    const std::string band = home("Music/My Band Recordings");
    put(band + "/Demo Tape/song1.wav");
    put(band + "/song2.wav");
    folders.SystemLink = band; // sllink.txt names it
    put(folders.Product + "/pelorin4.ini");
    put(folders.Data + "/data/sound.wav");

    ASSERT_TRUE(click());

    EXPECT_EQ(readFile(band + "/Demo Tape/song1.wav"), "x");
    EXPECT_EQ(readFile(band + "/song2.wav"), "x");
    EXPECT_FALSE(fs::exists(folders.Product));
    EXPECT_FALSE(fs::exists(folders.Data));
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].header, "Uninstalled");
    // The reason is given twice, in the prompt after a blank line and in the log below, and both
    // name the folder.
    EXPECT_EQ(prompts[1].text, std::string(UninstalledText) + "\r\n\r\nKept: " + band +
                                   " (not made by the installer)");
    EXPECT_EQ(systemLinkLines(),
              Lines{"System link folder not removed (not made by the installer): " + band});
}

TEST_F(UninstallTest, AnythingButYesChangesNothing) {
    // Only 1 means YES; 2, 0 and -1 each have to count as a refusal. The rounds share one fixture,
    // so the files are put back and the records cleared before every click.
    for (int refusal : {2, 0, -1}) {
        put(folders.UserVST + "/Pelorin4.vst/Contents/file");
        put(folders.Data + "/data/sound.wav");
        put(folders.SystemLink + "/file");
        // Left unflushed on purpose of the last check: changed() is still true only if the refused
        // uninstall neither flushed nor released the file.
        ASSERT_TRUE(installerIni.writeString("General", "Version", "1").ok());
        // Taken after all files of this round are in place, so any difference comes from the
        // click.
        const auto before = Tree(dir.path());
        answer = refusal;
        prompts.clear();
        events.clear();

        EXPECT_FALSE(click()) << refusal;

        EXPECT_EQ(Tree(dir.path()), before) << refusal;
        EXPECT_EQ(events, Lines{"prompt WARNING"}) << refusal;
        EXPECT_FALSE(shutdownDone);
        EXPECT_TRUE(log.isOpen());
        EXPECT_EQ(installerIni.path(), folders.InstallerIniPath());
        EXPECT_TRUE(installerIni.changed());
    }
}

TEST_F(UninstallTest, InstallerIniIsReleasedAndALaterFlushDoesNotBringItBack) {
    ASSERT_TRUE(installerIni.writeString("General", "Version", "1").ok());
    ASSERT_TRUE(installerIni.flush().ok());
    // At the click one value is already on disk and another is still pending. Neither may leave a
    // file behind.
    ASSERT_TRUE(installerIni.writeString("General", "LicenseAgreed", "1").ok());

    ASSERT_TRUE(click());

    // An empty path means the object no longer belongs to a file. That is what lets the flush and
    // release below succeed without writing anything.
    EXPECT_TRUE(installerIni.path().empty());
    // What the window's close would do if it did not look at ShutdownDone.
    ASSERT_TRUE(installerIni.writeString("General", "Version", "2").ok());
    EXPECT_TRUE(installerIni.flush().ok());
    EXPECT_TRUE(installerIni.release().ok());
    EXPECT_FALSE(fs::exists(folders.InstallerIniPath()));
    EXPECT_FALSE(fs::exists(folders.Installer));
    // Nothing is logged after the log was closed.
    EXPECT_FALSE(log.WriteLog("late"));
}

TEST_F(UninstallTest, WithNothingInstalledEveryStepPassesSilently) {
    // A home that holds nothing of the manager's (the log lives elsewhere).
    ASSERT_TRUE(log.open(dir.file("log.txt")));
    // The log had to be reopened outside home first, since its old file goes with this folder.
    fs::remove_all(folders.Home);
    ASSERT_TRUE(installerIni.open(folders.InstallerIniPath()).ok());

    EXPECT_TRUE(click());

    EXPECT_EQ(events, (Lines{"prompt WARNING", "remove AAX", "stop worker", "prompt Uninstalled",
                             "close window"}));
    // Folders that are not there count as done, not as failures, so nothing is logged about them.
    EXPECT_TRUE(log.LogLines().empty());
    EXPECT_TRUE(shutdownDone);
    // The uninstall must not create folders either, for example by writing installer.ini back.
    EXPECT_FALSE(fs::exists(folders.Home));
}

TEST_F(UninstallTest, DeletionRemovesLinksButNothingTheyPointTo) {
    // Five links lead to this folder or its file: inside a bundle, in place of a bundle, inside
    // the cache, and two directly in the product folder. A recursive delete that followed any of
    // the folder links would take the file with it.
    const std::string outside = dir.file("outside");
    put(outside + "/precious");
    put(folders.UserAU + "/Pelorin4.component/Contents/file");
    fs::create_directory_symlink(outside, folders.UserAU + "/Pelorin4.component/Contents/Res");
    fs::create_directories(folders.UserVST);
    fs::create_directory_symlink(outside, folders.UserVST + "/Pelorin4.vst");
    put(folders.Data + "/cache/file");
    fs::create_directory_symlink(outside, folders.Data + "/cache/linked");
    fs::create_symlink(outside + "/precious", folders.Product + "/precious-link");
    fs::create_directory_symlink(outside, folders.Product + "/logs-link");

    ASSERT_TRUE(click());

    EXPECT_EQ(readFile(outside + "/precious"), "x");
    // symlink_status looks at the link itself, so a link left behind counts as existing whatever
    // became of its target.
    for (const std::string& link :
         {folders.UserAU + "/Pelorin4.component", folders.UserVST + "/Pelorin4.vst", folders.Data,
          folders.Product})
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
}

// The data folder's subfolders, by whether a run moved the cache folder into
// it and whether the manager runs offline.
struct DataCase {
    std::string name;
    // When set, folders.Cache points at the "cache" subfolder. Otherwise it is the data folder
    // itself, as the fixture leaves it.
    bool cacheRedirected = false;
    bool offline = false;
    bool dataFolderStays = false;
    bool offlinePackageStays = false;
};

class UninstallDataTest : public UninstallTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(UninstallDataTest, RemovesTheSubfoldersTheModeAllows) {
    const DataCase& c = GetParam();
    if (c.cacheRedirected)
        folders.Cache = folders.Data + "/cache";
    offline = c.offline;
    put(folders.Data + "/cache/package.bxp4");
    put(folders.Data + "/Offline/key.dat");
    put(folders.Data + "/data/sound.wav");
    // This file belongs to none of the subfolders that go, so it shows whether the data folder was
    // removed whole or only in parts.
    put(folders.Data + "/Pelorin4Manager.app/file");

    ASSERT_TRUE(click());

    // With the cache moved, "cache", "data" and, when online, "Offline" go one by one, and the app
    // keeps the folder in place. Without a run the cache step removes the data folder itself, so
    // the app and the Offline package go too, even in offline mode.
    EXPECT_EQ(fs::exists(folders.Data), c.dataFolderStays);
    EXPECT_EQ(fs::exists(folders.Data + "/Pelorin4Manager.app/file"), c.dataFolderStays);
    EXPECT_EQ(fs::exists(folders.Data + "/Offline/key.dat"), c.offlinePackageStays);
    EXPECT_FALSE(fs::exists(folders.Data + "/cache"));
    EXPECT_FALSE(fs::exists(folders.Data + "/data"));
}

// The flags in each row are, in order: cache redirected, offline, data folder stays, Offline
// package stays.
INSTANTIATE_TEST_SUITE_P(
    Modes, UninstallDataTest,
    ::testing::Values(
        DataCase{"no run: the whole data folder is the cache", false, false, false, false},
        DataCase{"after a run: its three subfolders go", true, false, true, false},
        DataCase{"offline after a run: the Offline package stays", true, true, true, true},
        DataCase{"offline without a run: the cache step takes it all", false, true, false, false}),
    RowNames([](const DataCase& c) { return c.name; }));

// A system link folder read from a hostile or mistaken sllink.txt. "~" is the
// home folder, "{out}" a folder beside it.
struct HostileLink {
    std::string name;
    std::string sllink;            // the first line of sllink.txt
    std::string survivor;          // a folder made with a file in it; must stay whole
    std::string link;              // when set: a link here pointing at survivor
    std::string reason;            // how the log line's reason begins
    std::string previousData = {}; // the previous generation's data folder, when set
    bool survivorIsFile = false;   // survivor is a file, not a folder
};

class UninstallSystemLinkTest : public UninstallTest,
                                public ::testing::WithParamInterface<HostileLink> {
  protected:
    // Texts without either mark pass through unchanged. An unset field therefore stays empty, and
    // the relative path stays relative.
    std::string expand(const std::string& text) const {
        return ReplaceAll(ReplaceAll(text, "{out}", dir.file("outside")), "~", folders.Home);
    }
};

TEST_P(UninstallSystemLinkTest, StaysWithItsContentsAndTheLogSaysWhy) {
    const HostileLink& c = GetParam();
    const std::string survivor = expand(c.survivor);
    // The one file whose contents prove survival: the survivor itself when that is a file,
    // otherwise a file put inside it.
    const std::string marker = c.survivorIsFile ? survivor : survivor + "/keep.txt";
    // The plug-in folders have to exist so that a path which enters one and leaves it by ".." can
    // be resolved on disk.
    fs::create_directories(folders.UserAU);
    fs::create_directories(folders.UserVST);
    put(marker);
    if (!c.link.empty()) {
        // Creating a link does not create the folders above it, so the parent has to be there
        // first.
        fs::create_directories(fs::path(expand(c.link)).parent_path());
        fs::create_directory_symlink(survivor, expand(c.link));
    }
    folders.SystemLink = expand(c.sllink);
    // Empty in most rows. When set, the system link folder must also be kept if it merely contains
    // this folder, as "~/Sounds" does with "~/Sounds/PL3".
    folders.PreviousVersionData = expand(c.previousData);

    ASSERT_TRUE(click());

    EXPECT_EQ(readFile(marker), "x") << marker;
    if (!c.link.empty()) {
        // The link has to stay along with its target; deleting only the link would also be a
        // change to the user's files.
        EXPECT_TRUE(fs::is_symlink(expand(c.link)));
    }
    const Lines lines = systemLinkLines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start of the reason is compared, because for a link it goes on with the resolved
    // path. The line still ends with the folder as sllink.txt gave it, not with the place it
    // resolves to.
    EXPECT_TRUE(lines[0].starts_with("System link folder not removed (" + c.reason)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("): " + folders.SystemLink)) << lines[0];
    // The user hears of it too, after the usual words.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_TRUE(prompts[1].text.starts_with(
        std::string(UninstalledText) + "\r\n\r\nKept: " + folders.SystemLink + " (" + c.reason))
        << prompts[1].text;
}

// Both the written path and the resolved one count. In "link inside home pointing outside" the
// path is the default place, which alone would be deleted, but the target lies outside home and so
// the folder is kept. "another letter case" expects "~/MUSIC" to be treated as Music even where
// the file system tells the two apart. Rows whose reason ends in a space leave the folder name
// after it open.
INSTANTIATE_TEST_SUITE_P(
    Hostile, UninstallSystemLinkTest,
    ::testing::Values(
        HostileLink{"outside home", "{out}/Pelorin4", "{out}/Pelorin4", "",
                    "outside the home folder"},
        HostileLink{"home itself", "~", "~", "", "the home folder itself"},
        HostileLink{"home with a trailing dot", "~/.", "~", "", "the home folder itself"},
        HostileLink{"dots out of home", "~/../x", "~/../x", "", "outside the home folder"},
        HostileLink{"link inside home pointing outside", "~/Library/Application Support/Pelorin4",
                    "{out}/target", "~/Library/Application Support/Pelorin4",
                    "outside the home folder, resolves to"},
        HostileLink{"Music", "~/Music", "~/Music", "", "the user's folder Music"},
        HostileLink{"Documents", "~/Documents", "~/Documents", "", "the user's folder Documents"},
        HostileLink{"Library", "~/Library", "~/Library", "", "the user's folder Library"},
        HostileLink{"Application Support", "~/Library/Application Support",
                    "~/Library/Application Support", "",
                    "the user's folder Library/Application Support"},
        HostileLink{"dots up to the plug-in folders", "~/Library/Audio/Plug-Ins/VST/..",
                    "~/Library/Audio/Plug-Ins", "", "the user's folder Library/Audio/Plug-Ins"},
        HostileLink{"another letter case", "~/MUSIC", "~/MUSIC", "", "the user's folder Music"},
        HostileLink{"link inside home to Documents", "~/Shortcut", "~/Documents", "~/Shortcut",
                    "the user's folder Documents"},
        HostileLink{"previous generation", "~/Music/Pelorin3", "~/Music/Pelorin3", "",
                    "the user's folder "},
        HostileLink{"holds the previous sound data", "~/Sounds", "~/Sounds/PL3", "",
                    "holds the user's folder ", "~/Sounds/PL3"},
        HostileLink{"a file", "~/notes.txt", "~/notes.txt", "", "not a folder", "", true},
        HostileLink{"relative path", "Library/Pelorin4", "~/Library/Pelorin4", "",
                    "not an absolute path"},
        // Inside home but none of the product's places: the user's own.
        HostileLink{"a thesis", "~/Documents/Thesis", "~/Documents/Thesis", "",
                    "not made by the installer"},
        HostileLink{"private keys", "~/.gnupg/private-keys-v1.d", "~/.gnupg/private-keys-v1.d", "",
                    "not made by the installer"},
        HostileLink{"shared data", "~/.local/share", "~/.local/share", "",
                    "not made by the installer"},
        HostileLink{"projects", "~/Projects", "~/Projects", "", "not made by the installer"},
        HostileLink{"link to a folder elsewhere in home", "~/Library/Application Support/Pelorin4",
                    "~/Library/Pelorin4Real", "~/Library/Application Support/Pelorin4",
                    "not made by the installer, resolves to"},
        // The Music folder holds the user's own recordings; only the
        // product's folder there is the installer's.
        HostileLink{"a band's recordings below Music", "~/Music/My Band Recordings",
                    "~/Music/My Band Recordings", "", "not made by the installer"},
        HostileLink{"link at the default place to below Music",
                    "~/Library/Application Support/Pelorin4", "~/Music/Pelorin4 Library",
                    "~/Library/Application Support/Pelorin4",
                    "not made by the installer, resolves to"}),
    RowNames([](const HostileLink& c) { return c.name; }));

// The product's own system link folder goes, also when reached through a link
// that stays inside home (which goes with it).
struct ProperLink {
    std::string name;
    std::string realFolder;   // below home
    // With a link, folders.SystemLink keeps its default place and becomes a link to realFolder.
    bool throughLink = false; // else sllink.txt names the real folder
};

class UninstallProperSystemLinkTest : public UninstallTest,
                                      public ::testing::WithParamInterface<ProperLink> {};

TEST_P(UninstallProperSystemLinkTest, IsDeleted) {
    const std::string real = home(GetParam().realFolder);
    put(real + "/Presets/a.preset");
    if (GetParam().throughLink) {
        fs::create_directories(fs::path(folders.SystemLink).parent_path());
        fs::create_directory_symlink(real, folders.SystemLink);
    } else {
        folders.SystemLink = real;
    }
    // Sits beside the default system link folder, so a deletion that reached one level too high
    // would take it.
    put(home("Library/Application Support/Neighbour/file"));

    ASSERT_TRUE(click());

    EXPECT_FALSE(fs::exists(real));
    // Checks the link as well as its target. Looking through the link would report nothing once
    // the target is gone, even if the link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folders.SystemLink)));
    EXPECT_TRUE(fs::exists(home("Library/Application Support/Neighbour/file")));
    EXPECT_TRUE(systemLinkLines().empty());
    ASSERT_EQ(prompts.size(), 2u);
    // Exactly the usual words, so no "Kept" or "Could not remove" part may follow.
    EXPECT_EQ(prompts[1].text, UninstalledText);
}

// Some rows name a folder that is, or lies in, one the uninstall deletes anyway. That overlap must
// not be reported as a folder kept or a failed deletion, whichever step comes first.
INSTANTIATE_TEST_SUITE_P(
    Proper, UninstallProperSystemLinkTest,
    ::testing::Values(
        ProperLink{"the default folder", "Library/Application Support/Pelorin4"},
        ProperLink{"below the default folder", "Library/Application Support/Pelorin4/Presets"},
        ProperLink{"below the product folder", "Music/Pelorin4/Links"},
        ProperLink{"the data folder", "Library/Application Support/Pelorin4Install"},
        ProperLink{"through a link to below the product folder", "Music/Pelorin4/Links", true}),
    RowNames([](const ProperLink& c) { return c.name; }));

// Every absolute path lies below a home of "/", so being inside home would prove nothing. Only the
// decision is asked for here and nothing is deleted, because such a home names real places on the
// machine.
TEST(SystemLinkFolderTest, AHomeOfTheRootFolderAllowsNothing) {
    TempDir dir;
    Folders folders = MakeFolders("/", "");
    folders.SystemLink = dir.path();

    const SystemLinkDecision decision = DecideSystemLinkFolder(folders);

    EXPECT_EQ(decision.kind, SystemLinkDecision::Kind::Keep);
    EXPECT_EQ(decision.reason, "the home folder is the root folder");
}

} // namespace

namespace {

// A folder whose entries cannot be removed, for root too (immutable), or by
// its permissions for anyone else. False when the file system cannot.
bool LockFolder(const std::string& folder, bool locked) {
    // Removing an entry needs write permission on its folder, which mode 0555 takes away. Root is
    // not held back by mode bits and needs the immutable flag below. A locked folder must be
    // unlocked again, or the scratch folder cannot be cleaned up.
    if (::geteuid() != 0) {
        fs::permissions(folder, locked ? fs::perms(0555) : fs::perms(0755));
        return true;
    }
    // The flags are read and set through an open descriptor. O_DIRECTORY makes the open fail for
    // anything but a folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes. If reading fails,
    // ok stays false and nothing is set.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// An installation the ledger describes: a preset package in the product
// folder, sound data with its mono companion, and the bundles the elevated
// step placed.
class LedgerUninstallTest : public UninstallTest {
  protected:
    // The base SetUp has to come first, since the ledger's path and the root folders are taken
    // from folders.
    void SetUp() override {
        UninstallTest::SetUp();
        PackageFiles presets{"PL4Presets", 3, "PL4", "MAC", false, {}, {}, {}};
        presets.files = {file("product", "Presets/Factory/Warm.preset"),
                         file("product", "Presets/Read Me.txt")};
        presets.folders = {{"product", "Presets"}, {"product", "Presets/Factory"}};
        presets.staged = {{"pl4_plugins.zip", "installer", "pl4_plugins.zip", 1, "", ""}};
        PackageFiles sounds{"PL4Sounds", 1, "PL4", "MAC", true, {}, {}, {}};
        sounds.files = {file("data", "data/Piano/a.wav"), file("data", "data/Piano/a-mono.wav")};
        // Marks the last file, a-mono.wav, as derived. It is listed in the ledger like the others
        // and has to go with them.
        sounds.files.back().derived = "mono";
        sounds.folders = {{"data", "data/Piano"}};
        // Puts every ledger file on disk at its root folder plus relative path, so ledger and disk
        // agree before a test adds files of its own.
        for (const PackageFiles* p : {&presets, &sounds})
            for (const LedgerFile& f : p->files)
                put(LedgerRootFolder(folders, f.root) + "/" + f.path);
        put(folders.Product + "/pelorin4.ini");
        // A leftover the ledger does not list. The installer folder has to go in spite of it.
        put(installer("installer.ini.tmp"));

        Ledger ledger;
        ASSERT_TRUE(ledger.open(folders.LedgerPath(), SqliteDatabase::Open::CreateIfMissing).ok());
        ASSERT_TRUE(ledger.record(presets).ok());
        ASSERT_TRUE(ledger.record(sounds).ok());
        const std::string vst = folders.System("/Library/Audio/Plug-Ins/VST");
        // Four paths, one per line, of which only the first two may be removed. The third lies in
        // the home folder, and the last starts in the VST folder but leaves it through "..".
        ASSERT_TRUE(ledger
                        .setPlacedInto("PL4Presets", "pl4_plugins.zip",
                                       vst + "/Pelorin4.vst\n" + folders.AAX + "/SQ5.aaxplugin\n" +
                                           folders.Home + "/Pelorin4.vst\n" + vst + "/../x.vst")
                        .ok());
    }

    // Size 1 matches the single byte that put() writes, and the entry name is simply the same as
    // the path.
    static LedgerFile file(const std::string& root, const std::string& path) {
        LedgerFile f;
        f.root = root;
        f.path = path;
        f.entry = path;
        f.size = 1;
        f.mode = 0644;
        return f;
    }
    std::string installer(const std::string& name) const {
        return folders.Installer + "/" + name;
    }
    // Empty unless exactly two prompts came, so a missing final prompt fails the comparison
    // instead of reading past the end.
    std::string finalText() const { return prompts.size() == 2 ? prompts[1].text : ""; }
};

TEST_F(LedgerUninstallTest, TheUsersPresetSurvivesWithItsFolderAndIsNamed) {
    // Lies in a folder the ledger lists, next to a file it lists. The neighbour must go, while the
    // folder has to stay for this file.
    const std::string mine = folders.Product + "/Presets/Factory/Mine.preset";
    put(mine);
    put(folders.Data + "/data/My Loops/loop.wav");

    ASSERT_TRUE(click());

    EXPECT_EQ(readFile(mine), "x");
    EXPECT_EQ(readFile(folders.Data + "/data/My Loops/loop.wav"), "x");
    // The Piano folder held nothing but ledger files, so it goes as a whole. The installer folder
    // and pelorin4.ini go as the manager's own, although no package lists them.
    for (const std::string& gone :
         {folders.Product + "/Presets/Factory/Warm.preset", folders.Product + "/Presets/Read Me.txt",
          folders.Data + "/data/Piano", folders.Installer, folders.Product + "/pelorin4.ini"})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    // Each folder with files left in it gets its own line with a count, here one file in each of
    // two folders.
    EXPECT_EQ(finalText(), "Pelorin has been uninstalled. This application will now close.\r\n"
                           "\r\nKept 1 file of your own in " +
                               folders.Data + "/data/My Loops" + "\r\nKept 1 file of your own in " +
                               folders.Product + "/Presets/Factory");
}

TEST_F(LedgerUninstallTest, WithNothingOfTheUsersTheProductsFoldersGoAltogether) {
    ASSERT_TRUE(click());

    EXPECT_FALSE(fs::exists(folders.Product));
    EXPECT_FALSE(fs::exists(folders.Data + "/data"));
    EXPECT_EQ(finalText(), "Pelorin has been uninstalled. This application will now close.");
}

// The library moved to a second drive: the ledger's "data" files are there now.
class MovedLibraryUninstallTest : public LedgerUninstallTest {
  protected:
    void SetUp() override {
        LedgerUninstallTest::SetUp();
        fs::create_directories(dir.file("drive2"));
        // The ledger stores a root name and a relative path, so its records stay as they are when
        // the folder moves; they are resolved against folders.Data at the time of the uninstall.
        fs::rename(folders.Data, moved);
        put(moved + "/" + kLibraryMarker);
        put(dir.file("drive2/Other Samples.wav"));
        folders.Data = moved;
        // The cache is the data folder itself here, the state in which the folder goes whole when
        // there is no ledger. With a ledger, the user's files must still hold it back.
        folders.Cache = moved;
    }
    // Initialised after the base class has made dir and before SetUp runs, so SetUp can already
    // use it.
    const std::string moved = dir.file("drive2/Pelorin4Install");
};

TEST_F(MovedLibraryUninstallTest, TheLibrarysFolderGoesWithWhatTheManagerPutThere) {
    ASSERT_TRUE(click());
    EXPECT_FALSE(fs::exists(moved));
    // Lies beside the library's folder on the same drive and must not be touched.
    EXPECT_EQ(readFile(dir.file("drive2/Other Samples.wav")), "x");
}

TEST_F(MovedLibraryUninstallTest, AFileOfTheUsersKeepsTheLibrarysFolder) {
    put(moved + "/data/My Loops/loop.wav");
    ASSERT_TRUE(click());
    EXPECT_EQ(readFile(moved + "/data/My Loops/loop.wav"), "x");
    // The user's file keeps only the folders above it; the product's files and the marker still
    // go.
    EXPECT_FALSE(fs::exists(moved + "/data/Piano"));
    EXPECT_FALSE(fs::exists(moved + "/" + kLibraryMarker));
    EXPECT_EQ(readFile(dir.file("drive2/Other Samples.wav")), "x");
}

TEST_F(LedgerUninstallTest, PlacedBundlesGoInTheOneElevatedStepAndOnlyAllowedOnes) {
    ASSERT_TRUE(click());

    const std::string vst = folders.System("/Library/Audio/Plug-Ins/VST");
    EXPECT_EQ(std::count(events.begin(), events.end(), "remove AAX"), 1);
    // Two of the four recorded paths are left. Each is handed over as a folder and a bundle name,
    // not as one path.
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0], (LedgerInventory::Placed{vst, "Pelorin4.vst"}));
    EXPECT_EQ(placed[1], (LedgerInventory::Placed{folders.AAX, "SQ5.aaxplugin"}));
}

TEST_F(LedgerUninstallTest, AFileThatCannotBeDeletedIsNamed) {
    const std::string locked = folders.Product + "/Presets/Factory";
    if (!LockFolder(locked, true))
        GTEST_SKIP() << "the file system cannot lock a folder";

    click();
    // Unlocked before any check, so that a failing one cannot leave a folder the scratch cleanup
    // is unable to remove.
    LockFolder(locked, false);

    EXPECT_TRUE(fs::exists(locked + "/Warm.preset"));
    EXPECT_NE(finalText().find("\r\n\r\nCould not remove:\r\n" + locked + "/Warm.preset"),
              std::string::npos)
        << finalText();
    // The file left behind is one the ledger lists, so it must not be counted among the user's
    // own.
    EXPECT_EQ(finalText().find("of your own"), std::string::npos) << finalText();
}

TEST_F(UninstallTest, WithoutTheLedgerAFailedDeletionIsNamedAndBoundedToAFewPaths) {
    const std::string locked = folders.Product + "/Locked";
    // Eight files that cannot be deleted are more than the prompt will list.
    for (int i = 0; i < 8; ++i)
        put(locked + "/file" + std::to_string(i));
    if (!LockFolder(locked, true))
        GTEST_SKIP() << "the file system cannot lock a folder";

    click();
    LockFolder(locked, false);

    ASSERT_EQ(prompts.size(), 2u);
    const std::string& text = prompts[1].text;
    // The file's number is left open, because the order in which a folder's entries are visited is
    // not fixed.
    EXPECT_TRUE(text.starts_with("Pelorin has been uninstalled. This application will now close."
                                 "\r\n\r\nCould not remove:\r\n" +
                                 locked + "/file"))
        << text;
    // The paths beyond the limit are only counted, which keeps the prompt short however many
    // deletions fail.
    EXPECT_TRUE(text.ends_with("\r\n\u2026 and 3 more")) << text;
    EXPECT_TRUE(fs::exists(locked + "/file0"));
}
