/*
 * Runs the elevated plug-in install, the manager update and the AAX removal from end to end inside
 * a scratch folder. A test stages zip archives in the Installer folder or lays down old bundles,
 * runs one ElevatedInstall step with AppleScriptInterpreter as the runner, then checks the files
 * on disk and the log. Contents are told apart by short markers such as "new" and "old", written
 * into the bundle's executable. The tests are parameterised over two path families, so the same
 * expectations hold for plain paths and for paths full of quotes and backslashes.
 */
#include "install/elevated/ElevatedInstall.h"
#include "install/elevated/AppleScriptInterpreter.h"

#include "ParamName.h"
#include "TempDir.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// One row of the parameter list. The name ends up in the test's name through RowNames, while the
// two folders are joined to the scratch folder in SetUp.
struct PathFamily {
    std::string name;
    std::string home;       // below the test's folder
    std::string systemRoot; // below the test's folder
};

// A home folder and a scratch system tree holding the three system plug-in
// folders and Applications, with the interpreter as the script runner.
class ElevatedInstallTest : public ::testing::TestWithParam<PathFamily> {
  protected:
    // The folders come first because aax(), vst() and au() read them. The log must be open before
    // a step runs, since the tests compare its lines, so a failure to open it ends the test here.
    void SetUp() override {
        folders = MakeFolders(dir.file(GetParam().home), dir.file(GetParam().systemRoot));
        fs::create_directories(folders.Installer);
        // The install step passes over a system plug-in folder that does not exist, so these have
        // to be there before a test expects anything to land in them.
        for (const std::string& folder : {aax(), vst(), au(), folders.Applications})
            fs::create_directories(folder);
        ASSERT_TRUE(log.open(dir.file("log.txt")));
    }

    std::string aax() const { return folders.AAX; }
    std::string vst() const { return folders.System("/Library/Audio/Plug-Ins/VST"); }
    std::string au() const { return folders.System("/Library/Audio/Plug-Ins/Components"); }

    // The callback ignores its argument, so the AAX, VST and AU executables carry the same marker
    // and expectInstalled can check them alike.
    void stagePlugins(const std::string& marker) {
        WriteZip(folders.Installer + "/pl4_plugins.zip",
                 ZipPluginArchive([&](const std::string&) { return marker; }));
    }
    // The executable is called Pelorin4 whatever the bundle's name, the manager's included. That
    // is why expectInstalled can look at one fixed path inside any bundle staged here.
    void stageArchive(const std::string& zip, const std::string& bundle,
                      const std::string& marker) {
        WriteZip(folders.Installer + "/" + zip, ZipBundle(bundle, "Pelorin4", marker));
    }
    // Contents/stale exists only in an old bundle. If an install merged the new bundle over the
    // old one instead of replacing it, this file would survive and expectInstalled would notice.
    static void installOld(const std::string& bundle) {
        writeFile(bundle + "/Contents/MacOS/Pelorin4", "old");
        writeFile(bundle + "/Contents/stale", "old");
    }
    static void expectInstalled(const std::string& bundle, const std::string& marker) {
        const std::string executable = bundle + "/Contents/MacOS/Pelorin4";
        EXPECT_EQ(readFile(executable), marker) << bundle;
        // The mask keeps the special bits as well as the nine permission bits, so a setuid or
        // sticky bit would fail the comparison just as a missing execute bit would.
        EXPECT_EQ(fs::status(executable).permissions() & fs::perms::mask, fs::perms(0755));
        EXPECT_FALSE(fs::exists(bundle + "/Contents/stale")) << bundle;
    }

    // Declared before the log, so it is destroyed after it: the folder object outlives the log
    // file opened inside it.
    TempDir dir;
    Folders folders;
    Log log;

    // With an elevator program, a helper it would start.
    AppleScriptInterpreter runner(const std::string& elevator = "") const {
        // An empty elevator goes with an empty helper. The fake elevators in these tests exit at
        // once without starting the helper, so its path does not need to lead to a file.
        return AppleScriptInterpreter(
            folders.Music,
            Elevator{elevator, elevator.empty() ? "" : "/opt/pelorin-install-helper"});
    }
};

// The first flag stands for the plug-in archive, the second for the application archive, and the
// list names bundles from AAX packages, none here.
TEST_P(ElevatedInstallTest, BothArchivesLandInTheSystemFoldersAndTheStagingFolderGoes) {
    stagePlugins("new");
    stageArchive("pl4_aps.zip", "Pelorin4.app", "app");
    auto scripts = runner();
    const Status ran =
        ElevatedInstall(folders, log, scripts).RunElevatedPluginInstall({true, true, {}});

    EXPECT_TRUE(ran.ok()) << ran.message();
    expectInstalled(aax() + "/Pelorin4.aaxplugin", "new");
    expectInstalled(vst() + "/Pelorin4.vst", "new");
    expectInstalled(au() + "/Pelorin4.component", "new");
    expectInstalled(folders.Applications + "/Pelorin4.app", "app");
    // Cleaning up takes the folder the plug-in archive was expanded into, but leaves the two
    // archives themselves in place.
    EXPECT_FALSE(fs::exists(folders.Installer + "/pl4_plugins"));
    EXPECT_TRUE(fs::exists(folders.Installer + "/pl4_plugins.zip"));
    EXPECT_TRUE(fs::exists(folders.Installer + "/pl4_aps.zip"));
    // The folders were empty at the start, so no "Remove existing" line may appear. The order is
    // that in which the commands are added to the script.
    EXPECT_EQ(log.LogLines(),
              (Lines{"SHELL: Install new AAX", "SHELL: Add new VST", "SHELL: Install new AU",
                     "SHELL: Install new APS", "Shell actions completed"}));
}

TEST_P(ElevatedInstallTest, InstalledBundlesAreReplacedAndUserLevelOnesRemoved) {
    stagePlugins("new");
    for (const std::string& bundle :
         {aax() + "/Pelorin4.aaxplugin", vst() + "/Pelorin4.vst", au() + "/Pelorin4.component"})
        installOld(bundle);
    // User-level copies are removed although nothing replaces them: the new bundles go to the
    // system folders only.
    installOld(folders.UserVST + "/Pelorin4.vst");
    installOld(folders.UserAU + "/Pelorin4.component");
    auto scripts = runner();
    ElevatedInstall elevated(folders, log, scripts);
    const Status ran = elevated.RunElevatedPluginInstall({true, false, {}});

    EXPECT_TRUE(ran.ok()) << ran.message();
    expectInstalled(aax() + "/Pelorin4.aaxplugin", "new");
    expectInstalled(vst() + "/Pelorin4.vst", "new");
    expectInstalled(au() + "/Pelorin4.component", "new");
    EXPECT_FALSE(fs::exists(folders.UserVST + "/Pelorin4.vst"));
    EXPECT_FALSE(fs::exists(folders.UserAU + "/Pelorin4.component"));
    // Named for the ledger, which forgets their files.
    EXPECT_EQ(elevated.removedUserBundles(),
              (Lines{folders.UserVST + "/Pelorin4.vst", folders.UserAU + "/Pelorin4.component"}));
    EXPECT_FALSE(fs::exists(folders.Installer + "/pl4_plugins"));
    // The user-level lines carry no SHELL prefix, because those bundles are removed directly while
    // the script is being built, not by the elevated command. Each one comes before the commands
    // for the system bundle of the same kind.
    EXPECT_EQ(log.LogLines(), (Lines{"SHELL: Remove existing PL4-AAX", "SHELL: Install new AAX",
                                     "Removing existing user-level VST",
                                     "SHELL: Remove existing VST", "SHELL: Add new VST",
                                     "Removing existing user-level AU", "SHELL: Remove existing AU",
                                     "SHELL: Install new AU", "Shell actions completed"}));
}

TEST_P(ElevatedInstallTest, ACancelledPasswordPromptInstallsNothingButStillCleansUp) {
    stagePlugins("new");
    stageArchive("pl4_aps.zip", "Pelorin4.app", "app");
    const std::string elevator = dir.file("elevator");
    // Stands in for the password prompt. Exit status 126 is what the runner reports as
    // authentication refused or cancelled, and the script needs its execute permission to be
    // started at all.
    writeFile(elevator, "#!/bin/sh\nexit 126\n");
    fs::permissions(elevator, fs::perms::owner_all);
    auto scripts = runner(elevator);
    const Status ran =
        ElevatedInstall(folders, log, scripts).RunElevatedPluginInstall({true, true, {}});

    EXPECT_TRUE(fs::is_empty(vst()));
    EXPECT_TRUE(fs::is_empty(folders.Applications));
    EXPECT_FALSE(fs::exists(folders.Installer + "/pl4_plugins"));
    // Finder's lines come before the shell command in the script, so the application is already
    // expanded when the prompt is refused. It stays in the Installer folder, as the cleanup takes
    // only pl4_plugins.
    EXPECT_TRUE(fs::exists(folders.Installer + "/Pelorin4.app")) << "expanded before the prompt";
    // The reason follows the error, for the log and the command line.
    const std::string reason = "Elevated step: line 21: authentication refused or cancelled (" +
                               elevator + " exit status 126)";
    EXPECT_EQ(ran.message(), reason.substr(std::string("Elevated step: ").size()));
    EXPECT_EQ(log.LogLines(),
              (Lines{"SHELL: Install new AAX", "SHELL: Add new VST", "SHELL: Install new AU",
                     "SHELL: Install new APS", "Error installing plugins!", reason,
                     "Shell actions completed"}));
}

TEST_P(ElevatedInstallTest, WithoutAnySystemPluginFolderTheScriptFailsBeforeExpanding) {
    // With none of the three folders present, no command is added and the last script line has
    // nothing between "do shell script" and "with administrator privileges".
    for (const std::string& folder : {aax(), vst(), au()})
        fs::remove_all(folder);
    stagePlugins("new");
    auto scripts = runner();
    const Status ran =
        ElevatedInstall(folders, log, scripts).RunElevatedPluginInstall({true, false, {}});
    EXPECT_FALSE(ran.ok());
    // One staged archive gives 15 + 3 = 18 lines, and the shell command without its expression is
    // the last of them. The closing "Shell actions completed" is logged after a failure too.
    EXPECT_EQ(
        log.LogLines(),
        (Lines{"Error installing plugins!",
               "Elevated step: the script does not compile: line 18: an expression is missing",
               "Shell actions completed"}));
}

// A plug-in archive whose only item "pl4_plugins" is a link: the move of
// ".../pl4_plugins/Pelorin4.vst" would take the bundle from wherever it leads.
TEST_P(ElevatedInstallTest, AnArchiveThatIsALinkMovesNothingFromWhereItLeads) {
    const std::string elsewhere = dir.file("elsewhere");
    installOld(elsewhere + "/Pelorin4.vst");
    WriteZip(folders.Installer + "/pl4_plugins.zip", {ZipLink("pl4_plugins", elsewhere)});
    auto scripts = runner();

    const Status ran =
        ElevatedInstall(folders, log, scripts).RunElevatedPluginInstall({true, false, {}});

    EXPECT_FALSE(ran.ok());
    EXPECT_NE(ran.message().find("is a link"), std::string::npos) << ran.message();
    // Guards the cleanup as well as the move: taking away pl4_plugins must remove the link and not
    // the files behind it.
    EXPECT_EQ(readFile(elsewhere + "/Pelorin4.vst/Contents/MacOS/Pelorin4"), "old");
    EXPECT_TRUE(fs::is_empty(vst()));
    EXPECT_TRUE(fs::is_empty(aax()));
    // symlink_status looks at the link itself. A plain exists(path) would follow it and would miss
    // a leftover link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folders.Installer + "/pl4_plugins")));
}

TEST_P(ElevatedInstallTest, ManagerUpdateMovesTheNewManagerIn) {
    stageArchive("pl4_man.zip", "Pelorin4Manager.app", "manager");
    // Created beforehand so that its absence after the update shows that the step removes it.
    fs::create_directories(folders.Installer + "/pl4_pm");
    auto scripts = runner();
    (void)ElevatedInstall(folders, log, scripts).RunElevatedManagerUpdate();

    expectInstalled(folders.Applications + "/Pelorin4Manager.app", "manager");
    EXPECT_FALSE(fs::exists(folders.Installer + "/pl4_pm"));
    EXPECT_EQ(log.LogLines(), (Lines{"SHELL: Install new PM", "Updated PM."}));
}

// The stale file checked by expectInstalled shows that the old manager was taken away first, not
// written over. The log has two lines for this, a notice and the shell command.
TEST_P(ElevatedInstallTest, ManagerUpdateReplacesTheInstalledManager) {
    stageArchive("pl4_man.zip", "Pelorin4Manager.app", "manager");
    installOld(folders.Applications + "/Pelorin4Manager.app");
    auto scripts = runner();
    (void)ElevatedInstall(folders, log, scripts).RunElevatedManagerUpdate();

    expectInstalled(folders.Applications + "/Pelorin4Manager.app", "manager");
    EXPECT_EQ(log.LogLines(), (Lines{"Removing existing PM", "SHELL: Remove existing PM",
                                     "SHELL: Install new PM", "Updated PM."}));
}

TEST_P(ElevatedInstallTest, AFailedManagerUpdateLogsWhyAndMovesNothing) {
    stageArchive("pl4_man.zip", "Pelorin4Manager.app", "manager");
    const std::string elevator = dir.file("elevator");
    writeFile(elevator, "#!/bin/sh\nexit 126\n");
    fs::permissions(elevator, fs::perms::owner_all);
    auto scripts = runner(elevator);
    (void)ElevatedInstall(folders, log, scripts).RunElevatedManagerUpdate();

    EXPECT_FALSE(fs::exists(folders.Applications + "/Pelorin4Manager.app"));
    const auto lines = log.LogLines();
    // The index size() - 2 is unsigned and would wrap around on a shorter log, so the test has to
    // stop here rather than carry on.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Error installing PM!");
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(lines.back().rfind("Elevated step: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("authentication refused or cancelled"), std::string::npos);
}

// A plug-in archive without the VST (the AAX and the AU are there): the step
// fails before any bundle moves, so the old VST, AAX and AU stay.
TEST_P(ElevatedInstallTest, APluginArchiveWithoutABundleItPlacesLeavesEveryOldBundle) {
    // Both bundles go into one item list, and so into one archive, with the VST as the only gap.
    std::vector<ZipItem> items = ZipBundle("pl4_plugins/Pelorin4.aaxplugin", "Pelorin4", "new");
    const std::vector<ZipItem> component =
        ZipBundle("pl4_plugins/Pelorin4.component", "Pelorin4", "new");
    items.insert(items.end(), component.begin(), component.end());
    WriteZip(folders.Installer + "/pl4_plugins.zip", items);
    for (const std::string& bundle :
         {aax() + "/Pelorin4.aaxplugin", vst() + "/Pelorin4.vst", au() + "/Pelorin4.component"})
        installOld(bundle);
    auto scripts = runner();

    const Status ran =
        ElevatedInstall(folders, log, scripts).RunElevatedPluginInstall({true, false, {}});

    EXPECT_FALSE(ran.ok());
    EXPECT_NE(ran.message().find("holds no bundle pl4_plugins/Pelorin4.vst"), std::string::npos)
        << ran.message();
    for (const std::string& bundle :
         {aax() + "/Pelorin4.aaxplugin", vst() + "/Pelorin4.vst", au() + "/Pelorin4.component"})
        EXPECT_EQ(readFile(bundle + "/Contents/MacOS/Pelorin4"), "old") << bundle;
    const auto lines = log.LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Error installing plugins!"), lines.end());
}

TEST_P(ElevatedInstallTest, AManagerArchiveWithoutTheManagerLeavesTheInstalledOne) {
    // The archive has the expected file name but holds a different application, so the step has to
    // notice by the bundle's name.
    stageArchive("pl4_man.zip", "Other.app", "other");
    installOld(folders.Applications + "/Pelorin4Manager.app");
    auto scripts = runner();

    const Status ran = ElevatedInstall(folders, log, scripts).RunElevatedManagerUpdate();

    EXPECT_FALSE(ran.ok());
    EXPECT_EQ(readFile(folders.Applications + "/Pelorin4Manager.app/Contents/MacOS/Pelorin4"),
              "old");
    // Compares the whole folder, so it also fails if Other.app had been moved in beside the
    // manager.
    EXPECT_EQ(NamesIn(folders.Applications), std::vector<std::string>{"Pelorin4Manager.app"});
    const auto lines = log.LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Error installing PM!");
}

TEST_P(ElevatedInstallTest, RemoveAaxPluginRemovesTheSystemBundleSilently) {
    installOld(aax() + "/Pelorin4.aaxplugin");
    auto scripts = runner();
    ElevatedInstall(folders, log, scripts).RemoveAaxPlugin();
    EXPECT_FALSE(fs::exists(aax() + "/Pelorin4.aaxplugin"));
    EXPECT_TRUE(log.LogLines().empty());
}

// Pelorin4.aaxplugin is in the list although RemoveAaxPlugin takes it without being told, so the
// step meets it twice and must still remove the rest. Other.vst is not listed and has to stay,
// which shows that bundles are removed by name and not by folder.
TEST_P(ElevatedInstallTest, RemoveAaxPluginTakesThePlacedBundlesInTheSameStep) {
    const std::string vst = folders.System("/Library/Audio/Plug-Ins/VST");
    installOld(aax() + "/Pelorin4.aaxplugin");
    installOld(aax() + "/SQ5.aaxplugin");
    installOld(vst + "/Pelorin4.vst");
    installOld(folders.Applications + "/Pelorin4.app");
    installOld(vst + "/Other.vst");
    auto scripts = runner();
    ElevatedInstall(folders, log, scripts)
        .RemoveAaxPlugin({{aax(), "SQ5.aaxplugin"},
                          {vst, "Pelorin4.vst"},
                          {aax(), "Pelorin4.aaxplugin"},
                          {folders.Applications, "Pelorin4.app"}});
    EXPECT_TRUE(NamesIn(aax()).empty());
    EXPECT_EQ(NamesIn(vst), std::vector<std::string>{"Other.vst"});
    EXPECT_TRUE(NamesIn(folders.Applications).empty());
    EXPECT_TRUE(log.LogLines().empty());
}

// The second family puts spaces, both kinds of quotes and backslashes into the home and system
// paths. These have to survive both the AppleScript literal and the shell command, so a slip in
// either quoting shows up as a missing or misplaced bundle.
INSTANTIATE_TEST_SUITE_P(Scratch, ElevatedInstallTest,
                         ::testing::Values(PathFamily{"PlainPaths", "home", "root"},
                                           PathFamily{"SpacesQuotesAndBackslashes",
                                                      "ann's \"home\" \\ x",
                                                      "sys 'root' \"a\\b\""}),
                         RowNames([](const PathFamily& f) { return f.name; }));

} // namespace
