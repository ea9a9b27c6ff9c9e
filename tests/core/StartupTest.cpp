/*
 * Runs a complete manager through start-up, and in places through showing and closing its window,
 * against a scratch home, a local HTTPS server and a view that records prompts. A test first lays
 * out files and server answers, then lets start() build the manager and call Create, and finally
 * compares state(), display(), the prompts and the log on disk. Everything start() hands over
 * belongs to the fixture, so files, prompts and stored credentials carry over between managers
 * started within one test. Because a home admits one running manager at a time, a test has to
 * destroy one before it starts the next.
 */
#include "app/Manager.h"

#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "ManagerRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include "base/Files.h"
#include "base/IniFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

using namespace pelorin::base;
using namespace pelorin::engine;
using namespace pelorin::app;

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a fresh fixture for each test. A manager returned by start() is a local of the
// test body, so it is gone before the view, store and settings it was given are destroyed.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handler reads probeStatus when a request arrives, so a test can still change the
        // answer after SetUp has run, as long as it does so before start().
        server.server().Get("/probe", [this](const httplib::Request&, httplib::Response& res) {
            res.status = probeStatus.load();
        });
        // The trailing line end is deliberate: CurVersion() is expected to be "1.2.7" without it,
        // just as the "OK\r\n" below has to arrive as "OK".
        server.server().Get("/static/pm4mac.ver",
                            [](const httplib::Request&, httplib::Response& res) {
                                res.set_content("1.2.7\n", "text/plain");
                            });
        server.server().Get("/static/status4.txt",
                            [](const httplib::Request&, httplib::Response& res) {
                                res.set_content("OK\r\n", "text/plain");
                            });
        server.start();
        settings = LocalSettings(server, dir);
        // Only the bare home exists at this point. With no product folder in it, a plain start()
        // counts as a new installation, and a start that gives up early can be checked for having
        // created nothing.
        fs::create_directories(home());
    }

    std::string home() const { return dir.file("home"); }
    // Without an argument this is the product folder itself, with no trailing slash, so the result
    // can be passed to fs::exists or a directory iterator as it is.
    std::string product(const std::string& file = "") const {
        return home() + "/Music/Pelorin4" + (file.empty() ? "" : "/" + file);
    }
    // No test writes a program at this path; what counts is its text, which the log reports, and
    // its folder, beside which an Offline package may lie.
    std::string exe() const { return dir.file("app/pelorin-manager"); }

    // Returns the manager whether or not Create succeeded and leaves the verdict in created, which
    // the next call overwrites. A test should therefore check created before it relies on an
    // initialized manager. The one view serves as both view arguments, so all prompts end up in
    // the same list.
    std::unique_ptr<Manager> start(std::vector<std::string> args = {}) {
        auto m = std::make_unique<Manager>(settings, StartupEnvironment{exe(), home(), args}, view,
                                           view, store);
        created = Create(*m);
        return m;
    }

    // Reads the log from disk on every call, so the result shows what has been written up to now.
    // Text after the last line end is left out: a line counts only once it is terminated.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::string text = readFile(product("Installer/log.txt"));
        size_t pos = 0;
        // Empty lines are kept. For "ab\n\n" the first round finds the line end at 2 and stores
        // "ab", the second finds it at 3 and stores "", and the search from 4 then ends the loop.
        for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
            lines.push_back(text.substr(pos, nl - pos));
        return lines;
    }
    // Compares whole lines, so a message with something added in front or behind does not match.
    bool logged(const std::string& line) {
        auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Atomic because the test body writes it while the server's handler may read it on another
    // thread.
    std::atomic<int> probeStatus{200};
    HttpsTestServer server;
    TempDir dir;
    ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;
    // The result of Create from the latest start().
    bool created = false;
};

TEST_F(StartupTest, FirstStartCreatesFoldersFilesAndTheLog) {
    auto m = start();
    ASSERT_TRUE(created);
    EXPECT_FALSE(m->state().OfflineMode);
    EXPECT_TRUE(m->state().NewInstallation);
    EXPECT_FALSE(m->display().uninstallEnabled);
    EXPECT_TRUE(view.prompts.empty());

    IniFile product4(product("pelorin4.ini"));
    EXPECT_EQ(product4.readString("General", "OWL", ""), "0");
    EXPECT_EQ(product4.readString("General", "OOW", ""), "2");
    EXPECT_EQ(product4.readString("General", "OHL", ""), "15");
    EXPECT_EQ(product4.readString("General", "UseLOD", ""), "0");
    // The file keeps the tilde as written, while the state checked next holds the expanded path.
    // The file thus stays valid if the home folder moves.
    EXPECT_EQ(readFile(product("sllink.txt")), "~/Library/Application Support/Pelorin4\n");
    EXPECT_EQ(m->state().folders.SystemLink, home() + "/Library/Application Support/Pelorin4");
    // Checking the exact size also catches a file that was created but only partly filled.
    EXPECT_EQ(fs::file_size(product("sq5.mmf")), 65568u);
    EXPECT_TRUE(fs::is_directory(home() + "/Library/Application Support/Pelorin4Install/cache"));
    EXPECT_TRUE(logged("Extra CA file: " + settings.CaFile)) << "which CA file is trusted";

    auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    // The first three lines are checked by position; the ones after them only have to be present,
    // so those start-up steps can change their order without breaking the test.
    EXPECT_EQ(lines.front(), "[BRENNOX-P4M 1.2.7] [20191229-1]");
    EXPECT_EQ(lines[1], "Install Mode: Online");
    EXPECT_EQ(lines[2], "Manager location: " + exe());
    EXPECT_TRUE(logged("Creating profile"));
    EXPECT_TRUE(logged("PL3 settings not found [" + home() + "/Music/Pelorin3/pelorin3.ini]"));
    EXPECT_TRUE(logged("Pro Tools plugin folder: N/A"));
    EXPECT_TRUE(logged("Initialization complete"));
    // The last entry is an empty line, which means that the log text ends with two line ends in a
    // row.
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(m->startup().CurVersion(), "1.2.7");
    EXPECT_EQ(m->startup().ServerStatus(), "OK");

    Shown(*m);
    m->closed();
    // Checked after closed(), as closing is the point by which the settings have to be on disk.
    EXPECT_TRUE(fs::exists(product("Installer/installer.ini")));
}

// Each start begins a new log; the one before is kept as log.1.txt, so that
// a support bundle made after a restart still holds the session that failed.
TEST_F(StartupTest, ARestartKeepsThePreviousSessionsLog) {
    // Both names are taken beforehand, so the start has to replace log.1.txt rather than fail or
    // append to it. The log from two sessions ago is dropped.
    writeFile(product("Installer/log.1.txt"), "two sessions ago\n");
    writeFile(product("Installer/log.txt"), "the session that failed\n");

    auto m = start();
    ASSERT_TRUE(created);
    EXPECT_EQ(readFile(product("Installer/log.1.txt")), "the session that failed\n");
    EXPECT_EQ(logLines().front(), "[BRENNOX-P4M 1.2.7] [20191229-1]");
    m->closed();
}

TEST_F(StartupTest, AnExistingProfileIsLoadedWithItsSwitchesAndOldCustomerKey) {
    // An installer.ini that is already there makes this an existing installation. InstallVST32
    // holds 2 to show that a nonzero value is not enough to switch it on.
    writeFile(product("Installer/installer.ini"),
              "[General]\nCID=OLD-KEY\nCreateOffline=1\nInstallVST64=1\nInstallVST32=2\n"
              "InstallAIOnly=1\nUsePL3=1\nInstallBetas=1\n");
    writeFile(product("pelorin4.ini"), "[General]\nGUIScale=8\n");
    // Only the first line counts, and both tildes in it are replaced. With a home of /h the result
    // is "/h/links//h/Pelorin4"; the doubled slash stays, as the expectation further down is put
    // together the same way.
    writeFile(product("sllink.txt"), "~/links/~/Pelorin4\nsecond line ignored\n");
    writeFile(home() + "/Music/Pelorin3/pelorin3.ini", "[General]\nDataPath=/data/pl3\n");
    // The ini text above has no InstallAAX entry, yet the switch is expected to be on: it follows
    // from this folder being present.
    fs::create_directories(dir.file("sys/Library/Application Support/Avid/Audio/Plug-Ins"));

    auto m = start();
    ASSERT_TRUE(created);
    EXPECT_FALSE(m->state().NewInstallation);
    EXPECT_TRUE(m->display().uninstallEnabled);
    EXPECT_EQ(m->state().EID, "OLD-KEY");
    EXPECT_EQ(m->display().keyBoxText, "OLD-KEY");
    EXPECT_TRUE(m->display().offlineLabelVisible);
    EXPECT_TRUE(m->state().switches.CreateOffline);
    EXPECT_TRUE(m->state().switches.InstallVST64);
    EXPECT_FALSE(m->state().switches.InstallVST32); // only exactly 1 switches it on
    EXPECT_TRUE(m->state().switches.InstallAIOnly);
    EXPECT_TRUE(m->state().switches.InstallAAX);
    EXPECT_TRUE(m->state().switches.UsePL3);
    EXPECT_TRUE(m->state().switches.InstallBetas);
    EXPECT_EQ(m->state().switches.GUIScale, 8);
    EXPECT_EQ(m->state().folders.PreviousVersionData, "/data/pl3");
    EXPECT_EQ(m->state().folders.SystemLink, home() + "/links/" + home() + "/Pelorin4");
    EXPECT_TRUE(logged("Loading profile"));
    EXPECT_TRUE(logged("PL3 Data Folder: /data/pl3"));
    EXPECT_TRUE(logged("Pro Tools plugin folder: " + dir.file("sys") +
                       "/Library/Application Support/Avid/Audio/Plug-Ins"));
}

// An old customer key in installer.ini is the user's alone from the first
// start on, and stays so through the manager's own writes of the file.
TEST_F(StartupTest, AnInstallerIniHoldingAnOldCustomerKeyIsKeptFromOtherUsers) {
    const std::string ini = product("Installer/installer.ini");
    writeFile(ini, "[General]\nCID=OLD-KEY\n");
    // Set explicitly, since the mode a new file gets depends on the umask of whoever runs the
    // tests. Starting from 0666 makes sure that the 0600 expected later is the manager's doing.
    fs::permissions(ini, fs::perms(0666));
    const std::string plain = product("pelorin4.ini");
    writeFile(plain, "[General]\nGUIScale=5\n");
    // The counterpart: a settings file without a key must keep the mode it had, so narrowing every
    // ini file would fail the test.
    fs::permissions(plain, fs::perms(0664));

    auto m = start();
    ASSERT_TRUE(created);
    EXPECT_EQ(m->state().EID, "OLD-KEY");
    // Checked once after the start and again after the close, because a write that replaces the
    // file by a new one could bring back a wider mode.
    EXPECT_EQ(fs::status(ini).permissions(), fs::perms(0600));
    m->closed();
    EXPECT_EQ(fs::status(ini).permissions(), fs::perms(0600)) << "written back as it was";
    EXPECT_EQ(fs::status(plain).permissions(), fs::perms(0664)) << "no secret, its own mode";
}

// Text that is no number gives the default 5, while numbers outside 0 to 12 are moved to the
// nearer end: -1 becomes 0 and 13 becomes 12. A stored 0 is a real value and must not be taken for
// a missing one.
TEST_F(StartupTest, TheInterfaceScaleIsReadWithinItsRange) {
    struct Case {
        const char* stored;
        int scale;
    } cases[] = {{"7", 7}, {"abc", 5}, {"-1", 0}, {"13", 12}, {"0", 0}};
    for (const Case& c : cases) {
        writeFile(product("pelorin4.ini"), std::string("[General]\nGUIScale=") + c.stored + "\n");
        // The manager lives for one round only; it has to be gone before the next round starts
        // another one on the same home.
        auto m = start();
        ASSERT_TRUE(created);
        EXPECT_EQ(m->state().switches.GUIScale, c.scale) << c.stored;
    }
}

TEST_F(StartupTest, AnSq5FileThatCannotBeWrittenWarnsAndTheStartGoesOn) {
    // A folder in the way makes the write fail for root as well, which taking away write
    // permission would not.
    fs::create_directories(product("sq5.mmf")); // a folder where the file should be
    auto m = start();
    ASSERT_TRUE(created);
    ASSERT_EQ(view.prompts.size(), 1u);
    EXPECT_EQ(view.prompts[0].header, "WARNING");
    const std::string lead = "Cannot init SQ5 file [" + product("sq5.mmf") + "] ";
    // rfind with position 0 asks whether the text starts with lead. What follows is the system's
    // reason, so only its presence is checked, not its wording.
    EXPECT_EQ(view.prompts[0].text.rfind(lead, 0), 0u) << view.prompts[0].text;
    EXPECT_GT(view.prompts[0].text.size(), lead.size()) << "the reason follows";
    EXPECT_TRUE(logged("Initialization complete"));
}

TEST_F(StartupTest, ASystemLinkFileThatCannotBeReadEndsTheProgram) {
    fs::create_directories(product("sllink.txt")); // exists, but is no readable file
    auto m = start();
    EXPECT_FALSE(created);
    // Unlike the sq5.mmf failure, which is only a warning, this one ends the start: the completion
    // line must be missing from the log.
    EXPECT_TRUE(view.ended);
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "ERROR");
    EXPECT_EQ(view.prompts.back().text,
              "Error initializing installer. Please contact tech support!");
    EXPECT_FALSE(logged("Initialization complete"));
}

TEST_F(StartupTest, TheCredentialStoreWinsOverAnOldCidAndItsAbsenceIsLogged) {
    writeFile(product("Installer/installer.ini"), "[General]\nCID=OLD-KEY\n");
    // Both sources hold a key now, so the test can tell which of them was used.
    store.hasEntry = true;
    store.entry = "STORED-KEY";
    auto m = start();
    EXPECT_EQ(m->state().EID, "STORED-KEY");
    // Needed before the next start: in m = start() the new manager would be created while the old
    // one still held the installation, and would be turned away.
    m.reset();

    // hasEntry and entry stay set, so the old key can only win because the store as a whole is
    // unavailable. It also shows that the first start left CID in installer.ini.
    store.available = false;
    m = start();
    ASSERT_TRUE(created);
    EXPECT_EQ(m->state().EID, "OLD-KEY");
    EXPECT_TRUE(logged("Credential store not available: no store in this test"));
}

TEST_F(StartupTest, WithoutInternetAnOfflinePackageBesideTheProgramSelectsOfflineMode) {
    // The probe gets an answer, but not a good one; that is enough to count as being without
    // Internet.
    probeStatus = 404;
    // The blanks in front and the line end behind are not part of the key; the key box is expected
    // to show the trimmed text.
    writeFile(dir.file("app/Offline/key.dat"), "  CUSTOMER-KEY\r\n");
    writeFile(product("Installer/installer.ini"), "[General]\nCreateOffline=1\n");
    auto m = start();
    ASSERT_TRUE(created);
    EXPECT_TRUE(m->state().OfflineMode);
    // Packaging is read as set (its label shows) until the window is shown.
    EXPECT_TRUE(m->state().switches.CreateOffline);
    EXPECT_TRUE(m->display().offlineLabelVisible);
    EXPECT_EQ(m->display().keyBoxText, "CUSTOMER-KEY");
    EXPECT_FALSE(m->display().keyBoxEnabled);
    EXPECT_EQ(logLines().at(1), "Install Mode: Offline");
    EXPECT_EQ(m->startup().CurVersion(), ""); // nothing fetched offline
    Shown(*m);
    EXPECT_FALSE(m->state().switches.CreateOffline);
}

// An installed manager's folder is the system's (/usr/bin): the package the
// user copied into the data folder is found first, and its key taken.
TEST_F(StartupTest, WithoutInternetTheDataFoldersOfflinePackageComesBeforeTheProgramsOne) {
    probeStatus = 404;
    writeFile(home() + "/Library/Application Support/Pelorin4Install/Offline/key.dat",
              "DATA-FOLDER-KEY\n");
    writeFile(dir.file("app/Offline/key.dat"), "BESIDE-PROGRAM-KEY\n");
    auto m = start();
    ASSERT_TRUE(created);
    EXPECT_TRUE(m->state().OfflineMode);
    EXPECT_EQ(m->display().keyBoxText, "DATA-FOLDER-KEY");
    // The order of this list is the order of preference. Both packages are listed, although only
    // the key of the first one is taken.
    EXPECT_EQ(
        m->state().offlinePackages,
        (std::vector<std::string>{home() + "/Library/Application Support/Pelorin4Install/Offline",
                                  dir.file("app/Offline")}));
}

// Packaging writes into the library in use, which a move took elsewhere.
TEST_F(StartupTest, WithoutInternetTheOfflinePackageOfAMovedLibraryIsFound) {
    probeStatus = 404;
    const std::string library = dir.file("drive/Pelorin4Install");
    writeFile(library + "/Offline/key.dat", "MOVED-LIBRARY-KEY\n");
    // Setting LibraryFolder moves the data folder as a whole, as the check of folders.Data shows.
    writeFile(product("Installer/installer.ini"), "[General]\nLibraryFolder=" + library + "\n");
    auto m = start();
    ASSERT_TRUE(created);
    EXPECT_TRUE(m->state().OfflineMode);
    EXPECT_EQ(m->display().keyBoxText, "MOVED-LIBRARY-KEY");
    // A single entry, because neither the default data folder nor the program's folder has an
    // Offline package in this test.
    EXPECT_EQ(m->state().offlinePackages, std::vector<std::string>{library + "/Offline"});
    EXPECT_EQ(m->state().folders.Data, library);
}

TEST_F(StartupTest, WithoutInternetOrOfflinePackageTheProgramEndsBeforeCreatingAnything) {
    // Only the probe's address is changed. The connection is refused at once, so the test does not
    // have to wait for a timeout.
    settings.ConnectivityTestUrl = "https://127.0.0.1:1/";
    auto m = start();
    EXPECT_FALSE(created);
    EXPECT_TRUE(view.ended);
    ASSERT_EQ(view.prompts.size(), 1u);
    EXPECT_EQ(view.prompts[0].header, "ERROR");
    const std::string tail = ". This tool requires you to be connected to the Internet unless you "
                             "have prepared an offline installation package.";
    // Why, in words: nothing listens on port 1.
    EXPECT_EQ(view.prompts[0].text,
              "The vendor's server could not be reached (connection refused)" + tail);
    // This fixes an order inside Create: the connection has to be checked before the first folder
    // is made, otherwise a refused start would leave a product folder and the next one would no
    // longer look like a new installation.
    EXPECT_FALSE(fs::exists(product()));
}

// The Internet answers but the vendor's static files do not: the server
// status tells why in words, and the window shows it and closes.
TEST_F(StartupTest, AVendorServerThatCannotBeReachedIsToldInWordsAndEndsTheWindow) {
    // The probe address still works, so Create succeeds in online mode and the trouble shows up
    // only when the static files are fetched.
    settings.StaticContentUrl = "https://127.0.0.1:1/static/";
    auto m = start();
    ASSERT_TRUE(created);
    const std::string why = "The vendor's server could not be reached (connection refused)";
    // ServerStatus() carries either the text of the status file or, as here, the reason why it
    // could not be fetched. Shown puts any such reason in a prompt and returns false.
    EXPECT_EQ(m->startup().ServerStatus(), why);
    EXPECT_FALSE(Shown(*m));
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "SERVER STATUS");
    EXPECT_EQ(view.prompts.back().text, why);
    EXPECT_TRUE(view.windowClosed);
    m->closed();
}

// The line works when a server answers: the user is not sent to check it.
TEST_F(StartupTest, AProbeAnsweringAnErrorStatusCountsAsOfflineAndSaysWhatItHeard) {
    probeStatus = 500;
    auto m = start();
    // No offline package was laid out, so counting as offline leaves nothing to go on with. With
    // one in place, an error status leads to offline mode instead, as the 404 tests show.
    EXPECT_FALSE(created);
    ASSERT_EQ(view.prompts.size(), 1u);
    EXPECT_EQ(view.prompts[0].text, "The server answered 500 (Internal Server Error) to the "
                                    "manager's Internet connection test. Please try again later.");
}

TEST_F(StartupTest, AProgramInsideAZipFolderRefusesToStart) {
    // Built by hand because start() always uses exe(). The ".zip" is in the middle of a folder
    // name, neither at its end nor in the name of the program.
    auto m = std::make_unique<Manager>(
        settings, StartupEnvironment{dir.file("Downloads/pm.zip.d/pelorin-manager"), home(), {}},
        view, view, store);
    EXPECT_FALSE(Create(*m));
    EXPECT_TRUE(view.ended);
    ASSERT_EQ(view.prompts.size(), 1u);
    EXPECT_EQ(view.prompts[0].header, "Error");
    // The refusal has to come before the worker is started, so that no thread is left running
    // behind a program that is ending.
    EXPECT_FALSE(m->worker().running());
}

// The argument is compared with its case and only in first place. The constructor alone settles
// it: Create is not called, so these managers take no hold of the installation.
TEST_F(StartupTest, OnlyTheExactFirstArgumentEmbedStartsConnect) {
    struct Case {
        std::vector<std::string> args;
        bool embedded;
    } cases[] = {{{"EMBED"}, true}, {{"embed"}, false}, {{}, false}, {{"x", "EMBED"}, false}};
    for (const Case& c : cases) {
        Manager m(settings, StartupEnvironment{exe(), home(), c.args}, view, view, store);
        EXPECT_EQ(m.embedded(), c.embedded);
    }
}

TEST_F(StartupTest, AfterTheUninstallClosingWritesNothingBack) {
    writeFile(product("pelorin4.ini"), "[General]\nGUIScale=5\n");
    auto m = start();
    ASSERT_TRUE(created);
    // The reply to the question the uninstall asks; with 1 it goes ahead.
    view.answers = {1};
    m->bUninstallClick();
    EXPECT_FALSE(fs::exists(product()));
    EXPECT_TRUE(m->state().ShutdownDone);
    EXPECT_TRUE(view.windowClosed);
    EXPECT_EQ(view.prompts.back().header, "Uninstalled");
    // Runs the normal way out after the uninstall. Closing usually writes installer.ini, which
    // would bring the deleted product folder back, so closed() must leave the disk alone once
    // ShutdownDone is set.
    EXPECT_TRUE(m->closeRequested());
    m->closed();
    EXPECT_FALSE(fs::exists(product("Installer/installer.ini")));
    EXPECT_FALSE(fs::exists(product()));
}

TEST_F(StartupTest, EmailTechSupportWritesTheBundleAndSaysWhereItIs) {
    auto m = start();
    ASSERT_TRUE(created);
    m->btechSupportClick();
    // The fixture never creates a Documents folder, so the manager has to do that itself before
    // the bundle can appear there.
    const std::string bundle = home() + "/Documents/Pelorin 4 - Support Files.zip";
    EXPECT_TRUE(fs::exists(bundle));
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "Email");
    EXPECT_EQ(view.prompts.back().text,
              "Please send an email to " + settings.SupportEmail +
                  " and attach the following file from your \"Documents\" folder:\r\n\r\n\r\n" +
                  bundle);
}

// Root reads every file whatever its mode. To meet a file it may not read, as
// a user meets one left behind by a step run as administrator, the calling
// thread (and the threads it starts) gives up the two capabilities that let
// root past the permission bits while this object lives. The permitted set
// keeps them, so they are taken back at the end.
class HeldToPermissionBits final {
  public:
    // Does nothing for an ordinary user, to whom the permission bits apply anyway. If the
    // capabilities cannot be read, nothing is changed either, and lowered_ stays false so that the
    // destructor leaves them alone.
    HeldToPermissionBits() {
#ifdef __linux__
        if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        // Version 3 of this interface splits the capability bits over two 32-bit words, hence the
        // array of two. Both capabilities are in the first word, as bits 1 and 2, so the line
        // below clears the mask 2 | 4 = 6 and leaves the other effective bits as they were.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
        // Tells the destructor whether there is anything to give back.
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
#endif
    }
    ~HeldToPermissionBits() {
#ifdef __linux__
        // Capabilities belong to a thread, so the object has to be destroyed on the thread that
        // created it. Raising the effective set again is allowed because the permitted set still
        // has both bits.
        if (lowered_)
            ::syscall(SYS_capset, &header_, saved_);
#endif
    }
    // Not copyable, since each copy would restore the saved sets when it goes and could end the
    // restriction too early.
    HeldToPermissionBits(const HeldToPermissionBits&) = delete;
    HeldToPermissionBits& operator=(const HeldToPermissionBits&) = delete;

  private:
#ifdef __linux__
    // A pid of 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
#endif
    bool lowered_ = false;
};

TEST_F(StartupTest, SettingsFilesThatCannotBeReadSurviveAStartAndACloseByteForByte) {
    const std::string installerIni = product("Installer/installer.ini");
    const std::string productIni = product("pelorin4.ini");
    const std::string records =
        "[General]\nInstallAIOnly=1\nDataFolder=/data\n\n[Packages]\nPL4_MAIN=12\n";
    const std::string scale = "[General]\nGUIScale=8\nOWL=1\n";
    writeFile(installerIni, records);
    writeFile(productIni, scale);
    for (const std::string& file : {installerIni, productIni})
        fs::permissions(file, fs::perms::none);
    {
        // Has to come before start(), as threads take over the capabilities their creator has at
        // that moment. The manager is declared after it and therefore destroyed first, still under
        // the restriction.
        HeldToPermissionBits unprivileged;
        // Without this check the test could pass while the files were perfectly readable, for
        // instance when the capabilities could not be lowered.
        ASSERT_FALSE(std::ifstream(installerIni).is_open())
            << "the test needs a file it is not allowed to read";
        auto m = start();
        ASSERT_TRUE(created);
        EXPECT_FALSE(m->state().switches.InstallAIOnly); // the defaults stand in
        EXPECT_EQ(m->state().switches.GUIScale, 5);
        // Showing and closing are included because the close is what writes the settings, and with
        // them the defaults that stood in for the unread ones.
        Shown(*m);
        m->closed();
    }
    // The owner needs to read the files again before their contents can be compared.
    for (const std::string& file : {installerIni, productIni})
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(readFile(installerIni), records);
    EXPECT_EQ(readFile(productIni), scale);
    auto denied = [](const std::string& file) {
        return "cannot open " + file + ": Permission denied";
    };
    EXPECT_TRUE(logged("Using default installer settings: " + denied(installerIni)));
    EXPECT_TRUE(logged("Using default product settings: " + denied(productIni)));
    // The refusal has to be explicit. Replacing a file by renaming another over it needs
    // permission on the folder, not on the file, so the system itself would let defaults overwrite
    // the unread records.
    EXPECT_TRUE(logged("Cannot write installer settings: not overwriting " + installerIni +
                       ", which could not be read (" + denied(installerIni) + ")"));
}

// An expansion of a staged archive killed half way leaves its hidden folder
// beside the archive, hundreds of megabytes that nothing else would remove.
TEST_F(StartupTest, FoldersOfExpansionsKilledHalfWayAreRemovedByTheNextStart) {
    // A file several levels down, so that removing the folder has to be recursive. The archive
    // beside it is still needed and must survive with its content.
    writeFile(product("Installer/.expanding-q1W2e3/pl4_plugins/Pelorin4.vst/big"), "half");
    writeFile(product("Installer/pl4_plugins.zip"), "staged");

    auto m = start();
    ASSERT_TRUE(created);

    EXPECT_FALSE(fs::exists(product("Installer/.expanding-q1W2e3")));
    EXPECT_EQ(readFile(product("Installer/pl4_plugins.zip")), "staged");
    Shown(*m);
    m->closed();
}

TEST_F(StartupTest, TemporaryFilesOfWritesKilledHalfWayAreRemovedByTheNextStart) {
    const std::string installerIni = product("Installer/installer.ini");
    const std::string productIni = product("pelorin4.ini");
    const std::string systemLink = product("sllink.txt");
    fs::create_directories(product("Installer"));
    {
        // A sizeable file, so that writing it is most of each round.
        IniFile records(installerIni);
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(records.writeInteger("Packages", "PL4_" + std::to_string(i), i).ok());
    }
    // What the start-up writes into it anyway, so its content stays the same.
    writeFile(productIni, "[General]\nOWL=0\nOOW=2\nOHL=15\nUseLOD=0\n");
    writeFile(systemLink, "~/Library/Application Support/Pelorin4\n");
    const std::string files[] = {installerIni, productIni, systemLink};
    // Taken once the files are complete. The child processes write exactly these bytes, so whether
    // a kill lands before or after a rename, the file itself must still match.
    const std::string intact[] = {readFile(files[0]), readFile(files[1]), readFile(files[2])};
    // Counts names containing ".tmp-" in the two folders that hold the settings files, without
    // descending further. It serves both to stop the kill loop and to check the clean-up.
    auto temporaries = [&] {
        int count = 0;
        for (const std::string& folder : {product(), product("Installer")})
            for (const auto& entry : fs::directory_iterator(folder))
                count += entry.path().filename().string().find(".tmp-") != std::string::npos;
        return count;
    };

    // Kills until a few have landed between creating a temporary file and
    // renaming it.
    int trials = 0;
    for (; trials < 200 && temporaries() < 3; ++trials) {
        // The child stays in its endless loop until it is killed, so it never returns into the
        // test or runs the fixture's clean-up a second time.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Writes the same bytes over and over, the way every settings
            // file is written, until it is killed.
            for (;;)
                for (int i = 0; i < 3; ++i)
                    (void)WriteFileAtomic(files[i], intact[i]);
        }
        // Varies the moment of the kill between 2000 and 7999 microseconds: trial 0 waits 2000,
        // trial 1 waits 2389, trial 15 waits 7835, and trial 16 wraps around to 2224. A fixed
        // delay might miss the short window every time.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + (389 * trials) % 6000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    RecordProperty("kills", trials);
    // Three leftovers are the aim, but one is enough after 200 trials; with none the checks below
    // would prove nothing.
    ASSERT_GT(temporaries(), 0) << "no kill landed inside a write";

    auto m = start();
    ASSERT_TRUE(created);
    EXPECT_EQ(temporaries(), 0);
    EXPECT_EQ(readFile(installerIni), intact[0]);
    EXPECT_EQ(readFile(productIni), intact[1]);
    EXPECT_EQ(readFile(systemLink), intact[2]);
    // The last record written above, read through the manager's own settings object; the default
    // of -1 would show that it was lost.
    EXPECT_EQ(m->installerIni().readInteger("Packages", "PL4_2999", -1), 2999);
}

TEST_F(StartupTest, TemporaryFilesOfResumeRecordsKilledHalfWayAreRemovedByTheNextStart) {
    const std::string cache = home() + "/Library/Application Support/Pelorin4Install/cache/";
    struct Entry {
        const char* name;
        bool removed;
    };
    // A name is removed only if something stands before ".part.ranges.tmp-" and exactly six
    // characters follow it. Five or seven characters, a missing ".part.ranges" or an empty front
    // part all keep the file, so finished packages and live resume data are not touched.
    const Entry entries[] = {{"PKG.bxp4.v2.part.ranges.tmp-a1B2c3", true},
                             {"PKG.bxp4.v2.part.ranges.tmp-XXXXXX", true},
                             {"PKG.bxp4.v2.part.ranges", false},
                             {"PKG.bxp4.v2.part", false},
                             {"PKG.bxp4", false},
                             {"PKG.bxp4.v2.part.ranges.tmp-a1B2c", false},
                             {"PKG.bxp4.v2.part.ranges.tmp-a1B2c34", false},
                             {"PKG.bxp4.tmp-a1B2c3", false},
                             {".part.ranges.tmp-a1B2c3", false}};
    for (const Entry& e : entries)
        writeFile(cache + e.name, "kept");
    // The name fits the pattern, but this is a folder; the clean-up is meant for files and must
    // leave it and its content in place.
    fs::create_directories(cache + "DIR.bxp4.v1.part.ranges.tmp-abcdef/inside");

    auto m = start();
    ASSERT_TRUE(created);

    for (const Entry& e : entries)
        EXPECT_EQ(fs::exists(cache + e.name), !e.removed) << e.name;
    EXPECT_TRUE(fs::is_directory(cache + "DIR.bxp4.v1.part.ranges.tmp-abcdef/inside"));
}

// One manager per installation: a second one on the same home ends at once,
// naming the first, and gets its turn once the first is gone.
TEST_F(StartupTest, ASecondManagerOnTheSameHomeEndsNamingTheFirst) {
    auto first = start();
    ASSERT_TRUE(created);

    FakeView secondView;
    // Has a different program name, so the "pelorin-manager" in the prompt can only come from what
    // the first manager recorded. Its own view keeps its prompts apart from those of the first.
    Manager second(settings, StartupEnvironment{dir.file("bin/pelorin-cli"), home(), {}},
                   secondView, secondView, store);
    EXPECT_FALSE(Create(second));
    EXPECT_TRUE(secondView.ended);
    ASSERT_EQ(secondView.prompts.size(), 1u);
    EXPECT_EQ(secondView.prompts[0].header, "ERROR");
    EXPECT_EQ(secondView.prompts[0].text, "Another Pelorin 4 Manager (pelorin-manager, process " +
                                              std::to_string(::getpid()) +
                                              ") is using this installation; try again when it "
                                              "has finished.");
    // The log belongs to the first manager. A second banner, or a log that had been moved aside
    // and begun again, would mean that the refused start got as far as logging.
    const auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[BRENNOX-P4M 1.2.7] [20191229-1]"), 1)
        << "the second one wrote nothing into the log";

    // The refused second manager still exists at this point, so the third start also shows that a
    // refused one holds on to nothing.
    first.reset();
    FakeView thirdView;
    Manager third(settings, StartupEnvironment{exe(), home(), {}}, thirdView, thirdView, store);
    EXPECT_TRUE(Create(third));
    EXPECT_TRUE(thirdView.prompts.empty());
}

// HOME as the shell may spell it: the folders are the same as for its plain
// form, so that every path built on them (and the Music folder's HFS form
// the elevated step uses) is exactly the home's.
TEST_F(StartupTest, TheFoldersOfAnUnusualHomeSpellingAreThoseOfItsPlainForm) {
    // Trailing and doubled slashes, "." and ".." all have to disappear. Nothing creates the folder
    // x, so "/t/x/../home" must become "/t/home" by working on the text; asking the file system
    // would fail.
    for (const std::string& spelling :
         {home() + "/", home() + "//", home() + "/./", dir.path() + "/./home",
          dir.path() + "//home", dir.path() + "/x/../home"}) {
        FakeView spelledView;
        // Destroyed at the end of each round, which frees the home for the next spelling.
        Manager m(settings, StartupEnvironment{exe(), spelling, {}}, spelledView, spelledView,
                  store);
        ASSERT_TRUE(Create(m)) << spelling;
        const pelorin::model::Folders& f = m.state().folders;
        EXPECT_EQ(f.Home, home()) << spelling;
        EXPECT_EQ(f.Music, home() + "/Music") << spelling;
        EXPECT_EQ(f.Installer, home() + "/Music/Pelorin4/Installer") << spelling;
        EXPECT_EQ(f.SystemLink, home() + "/Library/Application Support/Pelorin4") << spelling;
    }
}

} // namespace
