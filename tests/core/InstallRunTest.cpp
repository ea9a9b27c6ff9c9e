// Connect, Start Installation and the timer, end to end against a local
// server: packages land in their folders, archives reach the scratch system
// folders, failures are reported once, and the cache and modes behave.
#include "app/Manager.h"
#include "app/run/ServedLicence.h"
#include "base/IniFile.h"
#include "install/elevated/ScriptRunner.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerInventory.h"
#include "install/package/PackageWriter.h"

#include "FakeNotifier.h"
#include "FakeView.h"
#include "HttpsTestServer.h"
#include "JobLines.h"
#include "LocalSettings.h"
#include "ManagerRun.h"
#include "ManualClock.h"
#include "Noise.h"
#include "ParamName.h"
#include "TempDir.h"
#include "VendorServer.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::install;
using namespace pelorin::app;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Noise lets a package of a few entries pass the run's 800-byte minimum.
std::string Package(std::vector<std::pair<std::string, std::string>> entries) {
    // The filler is an entry like the others: it is installed as Filler/noise.bin, and the repair
    // tests watch that file too.
    entries.emplace_back("Filler\\noise.bin", Noise(1500));
    return MakePackageBytes(entries);
}

std::string ZipBytes(const TempDir& dir, const std::string& name,
                     const std::vector<ZipItem>& items) {
    // The archive is written to a scratch file first and its bytes are then read back, so the file
    // stays in dir under the given name.
    const std::string path = dir.file(name);
    WriteZip(path, items);
    return readFile(path);
}

// Each section becomes one row of the window, in this order: PL4 is row 0, Sounds row 1 and Evil
// row 2. The manifest value is the id under which the server looks the manifest up in manifests.
const char* const Catalog = "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n"
                            "[Sounds]\nName=Factory Sounds\nManifest=sounds\nStatus=OK\n"
                            "[Evil]\nName=Evil Pack\nManifest=evil\nStatus=OK\n";

// Five packages that take different ways. The archives for MACPL and MACAPP are staged and placed
// by the elevated step, while the others are unpacked by the run itself. PL4_App is requested with
// its version in the name, as PL4_App_412.bxp4. Size counts thousands of bytes, so Size=4 gives a
// progress maximum of 4000.
const char* const Pl4Manifest = "[General]\nVersion=412\n"
                                "[PL4_Core]\nTarget=MAIN\nVersion=3\nSize=4\n"
                                "EditionID=PL4-STD\nEditionName=Pelorin 4 Standard\n"
                                "Location=1:PL4_Core\n"
                                "[PL4_VST]\nTarget=MACVST\nVersion=2\nSize=3\nLocation=1:PL4_VST\n"
                                "[PL4_AAX]\nTarget=MAIN\nVersion=2\nSize=3\nLocation=1:PL4_AAX\n"
                                "[PL4_Plugins]\nTarget=MACPL\nVersion=5\nSize=2\n"
                                "Location=1:PL4_Plugins\n"
                                "[PL4_App]\nTarget=MACAPP\nVersion=412\nSize=2\n"
                                "Location=1:PL4_App\n";

// This package is requested as .bxp3, where those of the other manifests are .bxp4, and only its
// sound data is installed.
const char* const SoundsManifest = "[General]\nVersion=1\n"
                                   "[FAC_Sounds]\nName=Factory Sounds\nIsSoundSet=1\nConvert=1\n"
                                   "Version=1\nSize=3\nLocation=1:FAC_Sounds\n";

// No Target is given, so the entries are resolved from the product folder, and the climbing ones
// try to leave it.
const char* const EvilManifest = "[General]\nVersion=1\n"
                                 "[EVIL]\nVersion=1\nSize=3\nLocation=1:EVIL\n";

// Runs a whole Manager against a local HTTPS server, with a scratch home folder and a scratch root
// for the system folders. SetUp provides a complete vendor; a test changes the catalog, the files
// or installer.ini and then calls started(), Connect, Install and RunToEnd in that order. What
// happened is read from the view, the log and the disk.
class InstallRunTest : public ::testing::Test {
  protected:
    // The server may start before its tables are filled, because no request goes out until a test
    // has started its manager.
    void SetUp() override {
        serve(server);
        server.start();

        settings = LocalSettings(server, dir);
        manifests = {{"pl4", Pl4Manifest}, {"sounds", SoundsManifest}, {"evil", EvilManifest}};
        files["PL4_Core.bxp4"] = Package({{"Docs\\Readme.TXT", "read me"},
                                          {"Docs\\.DS_Store", Noise(300, 1)},
                                          {"Docs\\Guide.zip", Noise(300, 2)},
                                          {"Presets\\Bass.pl4preset", "bass preset"}});
        files["PL4_VST.bxp4"] =
            Package({{"Pelorin4.vst\\Contents\\MacOS\\Pelorin4", "vst binary"}});
        files["PL4_AAX.bxp4"] =
            Package({{"Pelorin4.aaxplugin\\Contents\\MacOS\\Pelorin4", "aax binary"}});
        files["PL4_Plugins.bxp4"] = ZipBytes(
            dir, "plugins.zip",
            ZipPluginArchive([](const std::string& bundle) { return "system " + bundle; }));
        files["PL4_App_412.bxp4"] =
            ZipBytes(dir, "app.zip", ZipBundle("Pelorin4.app", "Pelorin4", "the application"));
        files["FAC_Sounds.bxp3"] = Package({{"data\\sounds\\Kick CS 01 _s.raw", "0123456789"},
                                            {"Presets\\Kit.pl4kit", "not a sound"}});
        // Both climbing entries end three folders above the product folder: the second enters sub
        // and then goes up four. From home/Music/Pelorin4 that is the root of the scratch folder,
        // where the search for evil.txt would find them. The third entry is harmless and shows
        // whether the package is refused as a whole.
        files["EVIL.bxp4"] = Package({{"..\\..\\..\\evil.txt", "escaped"},
                                      {"sub\\..\\..\\..\\..\\evil.txt", "escaped"},
                                      {"good.txt", "good"}});

        // These must exist before the manager starts: without the AAX folder, AAX installation
        // counts as off.
        for (const char* folder :
             {"sys/Library/Audio/Plug-Ins/VST", "sys/Library/Audio/Plug-Ins/Components",
              "sys/Library/Application Support/Avid/Audio/Plug-Ins", "sys/Applications"})
            fs::create_directories(dir.file(folder));
        installerIni("[General]\nInstallAIOnly=0\n");
        view.key = "KEY-4711";
    }
    // Lets a handler that is holding back the second half of a slow file finish now instead of
    // sitting out its 15 seconds while the server shuts down.
    void TearDown() override { released = true; }

    // The vendor's answers and the package files, on the fixture's server or
    // on one that takes its place.
    void serve(HttpsTestServer& vendor) {
        // The lambdas read catalog and manifests at each request, so a test's changes take effect
        // without registering anything again. An unknown manifest id yields an empty text.
        ServeVendor(vendor, {[this] { return catalog; },
                             [this](const std::string& mid) { return manifests[mid]; },
                             {}});
        auto& s = vendor.server();
        s.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            bool slow = false;
            {
                // The lock covers only the bookkeeping. Held any longer, it would block
                // seenRanges() and setSlowFile() for the length of a slow transfer.
                std::lock_guard lock(mutex);
                ++fileRequests;
                ranges.push_back(req.get_header_value("Range"));
                slow = name == slowFile;
            }
            if (slow) {
                // No length announced, and slow: the run measures against
                // Size. The first half of the file comes in blocks of 100
                // bytes, then nothing until the test lets go.
                std::string bytes;
                {
                    std::lock_guard lock(mutex);
                    // A copy, because the provider below runs after this handler has returned,
                    // when neither the lock nor a reference into files could be relied on.
                    bytes = files[name];
                }
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [this, bytes](size_t offset, httplib::DataSink& sink) {
                        // Past the half nothing more is sent until released is set or 15 seconds
                        // are over. Returning false then breaks the answer off, so a slow file
                        // does not arrive whole either way.
                        if (offset >= bytes.size() / 2) {
                            const auto until = std::chrono::steady_clock::now() + 15s;
                            while (!released && std::chrono::steady_clock::now() < until)
                                std::this_thread::sleep_for(10ms);
                            return false;
                        }
                        // A full 100 bytes can be read here: offset is below half the size, and
                        // with the filler a package has far more than 200 bytes.
                        if (!sink.is_writable() || !sink.write(bytes.data() + offset, 100))
                            return false;
                        // Counts blocks the server has handed over, so a test that waits for 5
                        // knows that 500 bytes are on their way.
                        ++slowBlocks;
                        std::this_thread::sleep_for(20ms);
                        return true;
                    });
                return;
            }
            // The ordinary answer. httplib cuts content set this way to the part a Range header
            // asks for, which is what a resumed download relies on.
            std::lock_guard lock(mutex);
            auto found = files.find(name);
            if (found == files.end()) {
                res.status = 404;
                res.set_content("no such file", "text/plain");
                return;
            }
            res.set_content(found->second, "application/octet-stream");
        });
    }

    void installerIni(const std::string& text) { writeFile(installer("installer.ini"), text); }
    // The scratch home folder. product(), installer() and data() are the folders the manager
    // derives from it by default; a LibraryFolder in installer.ini moves the manager's data folder
    // but not the one data() names.
    std::string home(const std::string& path = "") const { return dir.file("home") + path; }
    std::string product(const std::string& path) const { return home("/Music/Pelorin4/" + path); }
    std::string installer(const std::string& file) const { return product("Installer/" + file); }
    std::string data(const std::string& path) const {
        return home("/Library/Application Support/Pelorin4Install/" + path);
    }
    // A path below the scratch root, which stands in for "/" when system folders are written.
    std::string sys(const std::string& path) const { return dir.file("sys/" + path); }

    // Makes a manager on the scratch folders and runs its start-up. Write installer.ini, the
    // catalog and any change to settings before this call. An empty exe means a program in a
    // folder without offline data, and a null scripts leaves the manager with its usual way of
    // running the elevated step.
    std::unique_ptr<Manager> started(const std::string& exe = "",
                                     std::unique_ptr<ScriptRunner> scripts = nullptr) {
        auto m = std::make_unique<Manager>(
            settings,
            StartupEnvironment{exe.empty() ? dir.file("app/pelorin-manager") : exe, home(), {}},
            view, view, store, SystemClock(), std::move(scripts));
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this
        // function has one to return.
        EXPECT_TRUE(Create(*m));
        return m;
    }

    // What the server's threads read and write, and the test through the
    // three below.
    void setSlowFile(const std::string& name) {
        std::lock_guard lock(mutex);
        slowFile = name;
    }
    [[nodiscard]] std::vector<std::string> seenRanges() {
        std::lock_guard lock(mutex);
        return ranges;
    }
    [[nodiscard]] int seenFileRequests() {
        std::lock_guard lock(mutex);
        return fileRequests;
    }

    std::mutex mutex; // guards the four below
    // A test that changes files does so before its manager starts, when no server thread is
    // reading.
    std::map<std::string, std::string> files;
    int fileRequests = 0;
    std::vector<std::string> ranges; // Range header of each file request
    std::string slowFile;
    // This and released are atomics outside the lock, because a handler polls or raises them in
    // the middle of a transfer.
    std::atomic<int> slowBlocks{0};
    std::atomic<bool> released{false};
    // Server threads read this and manifests without the lock, so tests set them before a manager
    // connects.
    std::string catalog = Catalog;
    std::map<std::string, std::string> manifests;
    // Declared after everything its handlers use. Members are destroyed in reverse order, so the
    // server is gone before the tables are.
    HttpsTestServer server;
    TempDir dir;
    ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;
};

// The full path with the default catalog: two products that install and one that is refused. It
// covers what is drawn during and after the run, where each kind of package ends up, and what is
// written to installer.ini and pelorin4.ini.
TEST_F(InstallRunTest, AWholeInstallationPutsEveryPackageInItsPlace) {
    auto m = started();
    Connect(*m);
    ASSERT_TRUE(view.installEnabled);

    ASSERT_TRUE(Install(*m));
    // During the run Cancel is offered and the options are locked; the checks near the end expect
    // the reverse.
    EXPECT_TRUE(view.buttons.cancel);
    EXPECT_FALSE(view.buttons.options);
    RunToEnd(*m);

    // Rows
    EXPECT_EQ(view.rowTexts.at(0), "Completed");
    EXPECT_EQ(view.rowTexts.at(1), "Completed");
    EXPECT_EQ(view.rowTexts.at(2), "Failed");
    EXPECT_EQ(view.styles.at(0), RowStyle::Done);
    // A failed row has the text "Failed" but the style of a pending one.
    EXPECT_EQ(view.styles.at(2), RowStyle::Pending);

    // Plain entries, lower-cased extensions; finder files and zips left out,
    // and the entries after them intact.
    EXPECT_EQ(readFile(product("Docs/Readme.txt")), "read me");
    EXPECT_FALSE(fs::exists(product("Docs/.DS_Store")));
    EXPECT_FALSE(fs::exists(product("Docs/Guide.zip")));
    EXPECT_EQ(readFile(product("Presets/Bass.pl4preset")), "bass preset");
    // The user-level VST bundle gave way to the system-wide one.
    EXPECT_TRUE(Logged(*m, "Removing existing user-level VST"));
    EXPECT_FALSE(fs::exists(home("/Library/Audio/Plug-Ins/VST/Pelorin4.vst")));
    // A package whose name holds "AAX" lands in the cache folder.
    EXPECT_EQ(readFile(data("cache/Pelorin4.aaxplugin/Contents/MacOS/Pelorin4")), "aax binary");
    // Sound data only, with its mono companion; the rest of that package not.
    EXPECT_EQ(readFile(data("data/sounds/Kick CS 01 _s.raw")), "0123456789");
    // The companion keeps every second pair of bytes: 01 23 45 67 89 becomes 01 45 89. Its name
    // loses "CS " and has _c in place of _s.
    EXPECT_EQ(readFile(data("data/sounds/Kick 01 _c.raw")), "014589");
    EXPECT_FALSE(fs::exists(data("Presets/Kit.pl4kit")));
    EXPECT_FALSE(fs::exists(product("Presets/Kit.pl4kit")));

    // The archives reached the system folders, executables still executable.
    for (const char* bundle : {"Library/Audio/Plug-Ins/VST/Pelorin4.vst",
                               "Library/Audio/Plug-Ins/Components/Pelorin4.component",
                               "Library/Application Support/Avid/Audio/Plug-Ins/"
                               "Pelorin4.aaxplugin",
                               "Applications/Pelorin4.app"}) {
        const std::string executable = sys(std::string(bundle) + "/Contents/MacOS/Pelorin4");
        EXPECT_TRUE(fs::exists(executable)) << bundle;
        // The mode has to survive both the zip archive and the move, or the system could not start
        // the bundle.
        EXPECT_EQ(ModeOf(executable), 0755u) << bundle;
    }
    EXPECT_FALSE(fs::exists(installer("pl4_plugins")));
    EXPECT_TRUE(Logged(*m, "Shell actions completed"));
    EXPECT_FALSE(Logged(*m, "Error installing plugins!"));

    // A package with escaping entries is refused before it writes anything:
    // nothing outside, and not its good entry either.
    EXPECT_FALSE(fs::exists(product("good.txt")));
    // The whole scratch folder is searched, since the climbing entries point at its root and not
    // into the home folder.
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename(), "evil.txt") << e.path();

    // Every installed version is on record, the failed package is not.
    IniFile ini(installer("installer.ini"));
    // The expected numbers are the Version values of the packages' own sections, not those of
    // [General].
    for (const auto& [name, version] : std::map<std::string, int>{{"PL4_Core", 3},
                                                                  {"PL4_VST", 2},
                                                                  {"PL4_AAX", 2},
                                                                  {"PL4_Plugins", 5},
                                                                  {"PL4_App", 412},
                                                                  {"FAC_Sounds", 1}})
        EXPECT_EQ(ini.readInteger("Packages", name, -1), version) << name;
    EXPECT_EQ(ini.readInteger("Packages", "EVIL", -1), -1);
    EXPECT_EQ(ini.readString("Edition", "PL4-STD", ""), "Pelorin 4 Standard");
    EXPECT_TRUE(ini.readBool("General", "LicenseAgreed", false));

    // One report at the end, naming the package and the entry.
    ASSERT_FALSE(view.prompts.empty());
    // back() is the last prompt, so the report has to come after any other prompt of the run.
    EXPECT_EQ(view.prompts.back().header, "INSTALLATION ERRORS");
    EXPECT_NE(view.prompts.back().text.find("[EVIL.bxp4]"), std::string::npos);
    EXPECT_NE(view.prompts.back().text.find("evil.txt"), std::string::npos);

    // The window after the run.
    EXPECT_EQ(view.customer, "Logged out");
    EXPECT_TRUE(view.buttons.connect);
    EXPECT_FALSE(view.buttons.cancel);
    EXPECT_FALSE(view.installEnabled);
    EXPECT_TRUE(view.buttons.options);
    EXPECT_FALSE(view.progressBar.has_value());
    // The status line says how the run ended, and the timer keeps it there.
    const std::string ended = "Installation failed for 1 package; see the prompt";
    EXPECT_EQ(view.statuses.back(), ended);
    // A tick after the end must not draw over the closing message, although the timer is what
    // feeds the status line during a run.
    m->onTimerTick();
    EXPECT_EQ(view.statuses.back(), ended);
    EXPECT_EQ(m->LastStatus(), ended);
    // The cache holds the packages under their names, and nothing half-done.
    for (const std::string& name : NamesIn(data("cache")))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    EXPECT_TRUE(fs::exists(data("cache/PL4_Core.bxp4")));
    EXPECT_TRUE(fs::exists(data("cache/FAC_Sounds.bxp3")));
    // The product settings the product reads.
    IniFile pelorin4(product("pelorin4.ini"));
    // The product finds its sounds through this entry, so it has to name the data folder inside
    // the library and not the library itself.
    EXPECT_EQ(pelorin4.readString("General", "SoundFolder", ""), data("data"));
    EXPECT_EQ(pelorin4.readString("General", "APSMode", ""), "1");
    EXPECT_EQ(pelorin4.readString("General", "PriorityMode", ""), "1");
    EXPECT_EQ(pelorin4.readString("General", "ForceMenuSOT", ""), "0");
    EXPECT_FALSE(pelorin4.hasKey("General", "GFX_D2D"));
    EXPECT_TRUE(fs::is_directory(product("data/3dkit/materials/cache")));
}

// An elevated step that cannot place the plug-ins and the application, as
// when the system folders are not writable.
class RefusingScripts final : public ScriptRunner {
  public:
    // Ignores the script and touches nothing, so a failure found afterwards comes from how the run
    // treats this result.
    Status run(const std::string&, const ExtraFolder&) override {
        return Status::Error("the system folders are not writable");
    }
};

// What the run unpacks itself and what the elevated step places are settled separately. Here the
// first succeeds and the second fails, so one row has packages of both outcomes and must read
// "Failed".
TEST_F(InstallRunTest, AFailedElevatedStepLeavesTheStagedPackagesFailedAndUnrecorded) {
    catalog = "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n";
    auto m = started("", std::make_unique<RefusingScripts>());
    ConnectAndInstall(*m);

    EXPECT_TRUE(Logged(*m, "Error installing plugins!"));
    EXPECT_EQ(view.rowTexts.at(0), "Failed");
    EXPECT_EQ(view.styles.at(0), RowStyle::Pending);
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "INSTALLATION ERRORS");
    EXPECT_NE(view.prompts.back().text.find("Elevated step: the system folders are not writable"),
              std::string::npos)
        << view.prompts.back().text;
    // The driver keeps the step's result after the run, so it can still be asked for here.
    EXPECT_FALSE(m->runDriver().elevatedStep().ok());

    // What was unpacked is on record; what only the step would have placed is not.
    IniFile ini(installer("installer.ini"));
    EXPECT_EQ(ini.readInteger("Packages", "PL4_Core", -1), 3);
    EXPECT_FALSE(ini.hasKey("Packages", "PL4_Plugins"));
    EXPECT_FALSE(ini.hasKey("Packages", "PL4_App"));
    EXPECT_FALSE(ini.hasKey("Packages", "PL4_AAX")) << "its bundle stayed in the cache";

    // The next Connect proposes them again.
    Connect(*m);
    // The row offers Update and not Install, since part of the product is already on record.
    EXPECT_EQ(view.rows.at(0).items.front(), RowAction::Update);
    std::vector<std::string> proposed;
    // Slots are filled from 0 without gaps, so the first one not in use ends the list. PL4_Core
    // and PL4_VST are on record and therefore missing from the proposal.
    for (std::size_t i = 0; m->jobs()[i].InUse; ++i)
        if (m->jobs()[i].iState == IState::isRun)
            proposed.push_back(m->jobs()[i].dName);
    EXPECT_EQ(proposed, (std::vector<std::string>{"PL4_AAX", "PL4_Plugins", "PL4_App"}));
}

// A user who turned to other work meanwhile learns from the desktop how a
// long run ended, in the status line's words.
TEST_F(InstallRunTest, ALongRunEndingWhileTheUserIsElsewhereIsNotified) {
    // The clock and the notifier are declared before the manager that is given them, so they
    // outlive it.
    ManualClock clock;
    FakeNotifier desktop;
    // Built by hand because started() gives the manager the system clock and no notifier.
    Manager m(settings, StartupEnvironment{dir.file("app/pelorin-manager"), home(), {}}, view, view,
              store, clock, nullptr, pelorin::engine::SystemFreeBytes, nullptr, &desktop);
    ASSERT_TRUE(Create(m));
    Connect(m);
    ASSERT_TRUE(Install(m));
    // Moved on after the start was noted, so the run appears to have lasted exactly LongRunMs.
    // That is enough to count as long, and the test need not wait.
    clock.now += RunEndNotice::LongRunMs;
    RunToEnd(m);

    ASSERT_EQ(desktop.notices.size(), 1u);
    EXPECT_EQ(desktop.notices[0].body, view.statuses.back());
    EXPECT_EQ(desktop.notices[0].body, "Installation failed for 1 package; see the prompt");
}

TEST_F(InstallRunTest, TheLicenceIsAskedOnceAndADeclineStartsNothing) {
    auto m = started();
    Connect(*m);
    view.agreeToLicence = false;
    // The decline comes from the view's answer. Install returns false and the connection stays
    // usable, which is why the second attempt below needs no new Connect.
    EXPECT_FALSE(Install(*m));
    EXPECT_FALSE(m->runDriver().running());
    ASSERT_EQ(view.licenceTexts.size(), 1u);
    EXPECT_EQ(view.licenceTexts[0], std::string(4001, 'L')) << "over 4000 characters: the server's";
    EXPECT_FALSE(IniFile(installer("installer.ini")).readBool("General", "LicenseAgreed", false));

    view.agreeToLicence = true;
    EXPECT_TRUE(Install(*m));
    RunToEnd(*m);
    // One showing for the decline and one for the agreement: a decline is not remembered.
    EXPECT_EQ(view.licenceTexts.size(), 2u);

    // Agreed for good: the next installation starts without the dialog.
    Connect(*m);
    (void)Install(*m);
    // This third run is where the stored LicenseAgreed has to take effect.
    RunToEnd(*m);
    EXPECT_EQ(view.licenceTexts.size(), 2u);
}

TEST_F(InstallRunTest, AFolderThatCannotBeWrittenStopsTheStartAndChangesNoButton) {
    auto m = started();
    Connect(*m);
    // A file where the cache folder must go.
    fs::remove_all(data("cache"));
    // With a plain file of that name in place, the folder can be neither created nor written to,
    // whatever rights the test runs with.
    writeFile(data("cache"), "in the way");
    EXPECT_FALSE(Install(*m));
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "Folder Error");
    EXPECT_EQ(view.prompts.back().text,
              "There is a problem accessing your chosen data folder. Please change/verify the "
              "folder under \"Install Options\"");
    // The folders are checked before the licence is shown, so the user does not agree to a run
    // that cannot start.
    EXPECT_TRUE(view.licenceTexts.empty());
    EXPECT_FALSE(view.buttons.cancel);
    EXPECT_FALSE(m->runDriver().running());
}

TEST_F(InstallRunTest, ALibraryOnADriveThatIsNotThereIsNotMadeAnewAndStopsTheStart) {
    // The parent folder is missing as well. Creating the path on demand would put a library on the
    // wrong disk, under the name the drive is expected at.
    const std::string library = dir.file("drive2/Pelorin4Install"); // drive2 is not attached
    installerIni("[General]\nInstallAIOnly=0\nLibraryFolder=" + library + "\n");
    auto m = started();
    // Looked for after the start-up, after Connect and after Install, so a failure tells which of
    // them created the folder.
    EXPECT_FALSE(fs::exists(dir.file("drive2"))) << "after the start-up";
    EXPECT_EQ(m->state().folders.Data, library);
    Connect(*m);
    EXPECT_FALSE(fs::exists(dir.file("drive2"))) << "after Connect";
    EXPECT_FALSE(Install(*m));
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "Folder Error");
    EXPECT_FALSE(fs::exists(dir.file("drive2")));
    EXPECT_FALSE(m->runDriver().running());
}

// Follows one download through two runs: the first is cancelled in the middle, and the second must
// ask for the missing bytes only and end with a file equal to the original.
TEST_F(InstallRunTest, CancelEndsTheRunKeepsThePartialFileAndTheNextRunResumesIt) {
    catalog = "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n";
    // Only the first package is slow, so the run is certain to be inside it when Cancel comes.
    setSlowFile("PL4_Core.bxp4");
    auto m = started();
    Connect(*m);
    ASSERT_TRUE(Install(*m));

    // Ticks until the first job downloads.
    const auto downloading = [&] { return slowBlocks >= 5; };
    // Five blocks have left the server at this point. The extra tick below lets the window draw
    // the download's current figures.
    ASSERT_TRUE(TickUntil(*m, downloading, 30s)) << "no download began";
    m->onTimerTick();
    EXPECT_EQ(view.rowTexts.at(0), "Downloading...");
    // No length announced: the percentage is measured against Size (4 kB).
    EXPECT_EQ(m->worker().progress().max, 4000);
    EXPECT_NE(view.statuses.back().find("% of 4kB @"), std::string::npos) << view.statuses.back();
    EXPECT_NE(view.statuses.back().find("   [Unknown]"), std::string::npos);

    m->bCancelClick();
    RunToEnd(*m);
    // Set only after the run has ended: the cancel has to break off the transfer while the server
    // still keeps the answer open.
    released = true;
    EXPECT_EQ(view.rowTexts.at(0), "Downloading...") << "the interrupted job keeps its text";
    const std::string cancelled = "Installation cancelled. What arrived is kept; Start "
                                  "Installation continues from there.";
    EXPECT_EQ(view.statuses.back(), cancelled);
    EXPECT_TRUE(Logged(*m, cancelled));
    EXPECT_TRUE(
        std::none_of(view.prompts.begin(), view.prompts.end(),
                     [](const FakeView::Prompt& p) { return p.header == "INSTALLATION ERRORS"; }));
    // What arrived waits for the next run, under a name no run takes for a package.
    EXPECT_EQ(NamesIn(data("cache")), std::vector<std::string>{"PL4_Core.bxp4.v3.part"});
    const std::string kept = readFile(data("cache/PL4_Core.bxp4.v3.part"));
    // At least the five blocks of 100 bytes waited for above.
    ASSERT_GE(kept.size(), 500u);
    // The partial file has to be an exact beginning of the package, since the rest is appended to
    // it unchecked by this run.
    EXPECT_EQ(kept, files["PL4_Core.bxp4"].substr(0, kept.size()));
    EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("Packages", "PL4_Core", -1), -1);

    // A new Connect, and the next run asks only for the rest.
    setSlowFile("");
    // Requests seen so far; the next one lands at this index in the list.
    const std::size_t before = seenRanges().size();
    ConnectAndInstall(*m);
    EXPECT_EQ(view.rowTexts.at(0), "Completed");
    const std::vector<std::string> seen = seenRanges();
    ASSERT_GT(seen.size(), before);
    // With 700 bytes kept, the header would be "bytes=700-", which asks for everything from the
    // first missing byte to the end.
    EXPECT_EQ(seen[before], "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_TRUE(Logged(*m, "Resuming [PL4_Core] from byte " + std::to_string(kept.size())));
    // Compared in full, because a byte lost or doubled at the joint would show up nowhere else so
    // plainly.
    EXPECT_EQ(readFile(data("cache/PL4_Core.bxp4")), files["PL4_Core.bxp4"]);
    EXPECT_FALSE(fs::exists(data("cache/PL4_Core.bxp4.v3.part")));
    EXPECT_EQ(readFile(product("Docs/Readme.txt")), "read me");
    EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("Packages", "PL4_Core", -1), 3);
    EXPECT_EQ(view.statuses.back(), "Installation completed: 5 packages");
}

// The server goes away while a package downloads: the run tries that
// package once more, then stops instead of spending the retries of every
// later package, and says so once; the next run picks up where it stopped.
TEST_F(InstallRunTest, ALostConnectionStopsTheRunOnceAndTheNextRunResumes) {
    catalog = "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n";
    setSlowFile("PL4_Core.bxp4");
    auto m = started();
    // Short pauses between the retries, so that giving up takes milliseconds.
    m->worker().setRetryPauses({10ms, 10ms, 10ms});
    Connect(*m);
    ASSERT_TRUE(Install(*m));
    ASSERT_TRUE(TickUntil(
        *m, [&] { return slowBlocks >= 5; }, 30s))
        << "no download began";

    // The server is stopped while a handler is waiting in the slow file; setting released lets
    // that handler return so that the stop can finish.
    server.stopReleasing([&] { released = true; });
    RunToEnd(*m);

    const std::string lost = "The connection to the download servers was lost. What arrived "
                             "is kept; the next run continues from there.";
    EXPECT_EQ(view.statuses.back(), lost);
    EXPECT_EQ(LoggedStartingWith(*m, lost), 1);
    // One round of retries, for the package that was downloading only.
    EXPECT_LE(LoggedStartingWith(*m, "Retrying ["), 3);
    // Both counts are equal only if no retry line names another package.
    EXPECT_EQ(LoggedStartingWith(*m, "Retrying [PL4_Core]"), LoggedStartingWith(*m, "Retrying ["));
    EXPECT_EQ(LoggedStartingWith(*m, "Downloading ["), 1) << "no later package was tried";
    EXPECT_EQ(LoggedStartingWith(*m, "ERROR: "), 0) << "no raw error per package";
    EXPECT_TRUE(
        std::none_of(view.prompts.begin(), view.prompts.end(),
                     [](const FakeView::Prompt& p) { return p.header == "INSTALLATION ERRORS"; }));
    // All five packages go back to pending, including the one that was interrupted, so the next
    // run takes them up again.
    for (std::size_t slot = 0; slot < 5; ++slot)
        EXPECT_EQ(m->jobs()[slot].dState, DState::dsPending) << slot;
    EXPECT_EQ(view.rowTexts.at(0), "Pending");
    EXPECT_TRUE(fs::exists(data("cache/PL4_Core.bxp4.v3.part")));

    // The server is back on its address; the next run resumes and completes.
    HttpsTestServer back(server.port());
    serve(back);
    setSlowFile("");
    back.start();
    ConnectAndInstall(*m);
    EXPECT_EQ(view.statuses.back(), "Installation completed: 5 packages");
    EXPECT_EQ(readFile(data("cache/PL4_Core.bxp4")), files["PL4_Core.bxp4"]);
    EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("Packages", "PL4_Core", -1), 3);
    EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("Packages", "PL4_App", -1), 412);
}

TEST_F(InstallRunTest, RepairTakesPackagesFromTheCacheWithoutDownloading) {
    catalog = "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n";
    auto m = started();
    ConnectAndInstall(*m);
    // Damage that only a reinstall can undo; its return to the disk is the proof that the repair
    // did something.
    fs::remove(product("Docs/Readme.txt"));

    Connect(*m);
    ASSERT_EQ(view.rows.at(0).items.front(), RowAction::UpToDate);
    // The second argument is the position in the row's list of actions. For a row that is up to
    // date, 0 is UpToDate and 1 is the repair.
    m->RowActionChanged(0, 1); // REPAIR: reinstall, and reuse what the cache holds
    // Taken after Connect and just before the run, so any later difference belongs to the run.
    const int before = seenFileRequests();
    ASSERT_TRUE(Install(*m));
    RunToEnd(*m);
    EXPECT_EQ(seenFileRequests(), before) << "nothing was downloaded";
    EXPECT_EQ(readFile(product("Docs/Readme.txt")), "read me");
    EXPECT_EQ(view.rowTexts.at(0), "Completed");
    EXPECT_EQ(view.progressSeen.back(), 0) << "no bytes were counted";
}

TEST_F(InstallRunTest, WithoutKeptPackagesTheCacheEmptiesAndARepairDownloadsAgain) {
    catalog = "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n";
    // KeepPackages is written before the manager starts. The first run must still install from a
    // package before removing it from the cache.
    installerIni("[General]\nInstallAIOnly=0\nKeepPackages=0\n");
    auto m = started();
    ConnectAndInstall(*m);
    EXPECT_EQ(readFile(product("Docs/Readme.txt")), "read me");
    EXPECT_FALSE(fs::exists(data("cache/PL4_Core.bxp4")));
    EXPECT_FALSE(fs::exists(data("cache/PL4_VST.bxp4")));
    fs::remove(product("Docs/Readme.txt"));

    Connect(*m);
    m->RowActionChanged(0, 1); // REPAIR
    const int before = seenFileRequests();
    ASSERT_TRUE(Install(*m));
    RunToEnd(*m);
    // With an empty cache the repair has nothing to read from, so it falls back to the server.
    EXPECT_GT(seenFileRequests(), before) << "the packages were downloaded again";
    EXPECT_EQ(readFile(product("Docs/Readme.txt")), "read me");
    EXPECT_EQ(view.rowTexts.at(0), "Completed");
    EXPECT_FALSE(fs::exists(data("cache/PL4_Core.bxp4")));
}

// A repair with the ledger and the cached package at hand rewrites only the
// damaged files, from their own entries; the others keep their inode and time.
struct FileStamp {
    // A file that is written anew and renamed into place gets another inode, and one that is
    // rewritten where it stands gets another time. Comparing both catches either way.
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const FileStamp& o) const {
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

// For a missing file the expectation fails and the stamp stays zero, so the calling test goes on
// with its other files.
FileStamp StampOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return FileStamp{st.st_ino, st.st_mtim};
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    return st.st_mode & 07777;
}

// Starts from a finished installation of both products and stamps the installed files. A test
// damages something and calls repair(), and the stamps then tell which files were written again.
class RepairRun : public InstallRunTest {
  protected:
    void SetUp() override {
        InstallRunTest::SetUp();
        // The catalog leaves out the refused product, so both rows can end as "Completed".
        catalog = "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n"
                  "[Sounds]\nName=Factory Sounds\nManifest=sounds\nStatus=OK\n";
        m = started();
        ConnectAndInstall(*m);
        for (const std::string& file : installed())
            stamps[file] = StampOf(file);
    }
    // Installs again with REPAIR on both rows; nothing may be downloaded.
    void repair() {
        // A new Connect is needed after a run before the rows can be set. An ASSERT that fails in
        // here leaves only this method, and the checks of the calling test still run.
        Connect(*m);
        ASSERT_EQ(view.rows.at(0).items.front(), RowAction::UpToDate);
        m->RowActionChanged(0, 1);
        m->RowActionChanged(1, 1);
        const int before = seenFileRequests();
        ASSERT_TRUE(Install(*m));
        RunToEnd(*m);
        EXPECT_EQ(seenFileRequests(), before) << "nothing was downloaded";
        EXPECT_EQ(view.rowTexts.at(0), "Completed");
        EXPECT_EQ(view.rowTexts.at(1), "Completed");
    }
    // The files whose stamps are compared. The last one is the mono companion, which the package
    // does not contain and the installation makes from the file before it.
    std::vector<std::string> installed() const {
        return {product("Docs/Readme.txt"), product("Presets/Bass.pl4preset"),
                product("Filler/noise.bin"), data("data/sounds/Kick CS 01 _s.raw"),
                data("data/sounds/Kick 01 _c.raw")};
    }
    // Filler/noise.bin is not compared by content here; the tests that look at it do so through
    // its stamp.
    void expectInstalledBytes() const {
        EXPECT_EQ(readFile(product("Docs/Readme.txt")), "read me");
        EXPECT_EQ(readFile(product("Presets/Bass.pl4preset")), "bass preset");
        EXPECT_EQ(readFile(data("data/sounds/Kick CS 01 _s.raw")), "0123456789");
        EXPECT_EQ(readFile(data("data/sounds/Kick 01 _c.raw")), "014589");
    }

    std::unique_ptr<Manager> m;
    std::map<std::string, FileStamp> stamps;
};

// One kind of damage, with the file it is done to and the reason the log must give for repairing
// that file.
struct DamageCase {
    const char* name;
    const char* file; // below the home folder
    std::function<void(const std::string& path)> damage;
    const char* logged; // what the log says of it
};

class RepairsOneDamagedFile : public RepairRun,
                              public ::testing::WithParamInterface<DamageCase> {};

TEST_P(RepairsOneDamagedFile, AndLeavesTheOthersUntouched) {
    const DamageCase& c = GetParam();
    const std::string damaged = home(c.file);
    // Taken before the damage, so it is the mode the installation gave and the one the repair has
    // to restore.
    const unsigned mode = ModeOf(damaged);
    c.damage(damaged);

    repair();
    expectInstalledBytes();
    EXPECT_EQ(ModeOf(damaged), mode);
    // For the missing preset the line ends in "Bass.pl4preset] (missing)".
    EXPECT_TRUE(Logged(*m, "Repaired [" + damaged + "] (" + c.logged + ")"));
    EXPECT_EQ(LoggedStartingWith(*m, "Repaired [" + damaged), 1);
    // A whole reinstallation would also bring the file back, so its log line must be absent for
    // the repair to count as one.
    EXPECT_EQ(LoggedStartingWith(*m, "Reinstalling ["), 0);
    for (const std::string& file : installed()) {
        if (file == damaged)
            continue;
        EXPECT_EQ(StampOf(file), stamps[file]) << file << " was rewritten";
    }
}

// "read ME" and "014588" are as long as the original contents, so comparing sizes would miss them.
// The mode case leaves the content alone. The companion has no entry of its own in the package, so
// its repair has to derive it again from the stereo file.
INSTANTIATE_TEST_SUITE_P(
    Damage, RepairsOneDamagedFile,
    ::testing::Values(
        DamageCase{"Changed", "/Music/Pelorin4/Docs/Readme.txt",
                   [](const std::string& p) { writeFile(p, "read ME"); },
                   "changed since it was installed"},
        DamageCase{"Missing", "/Music/Pelorin4/Presets/Bass.pl4preset",
                   [](const std::string& p) { fs::remove(p); }, "missing"},
        DamageCase{"WrongMode", "/Music/Pelorin4/Docs/Readme.txt",
                   [](const std::string& p) { fs::permissions(p, fs::perms::owner_read); },
                   "its permissions had changed: 0400, now 0644"},
        DamageCase{"MonoCompanion",
                   "/Library/Application Support/Pelorin4Install/data/sounds/Kick 01 _c.raw",
                   [](const std::string& p) { writeFile(p, "014588"); },
                   "changed since it was installed"}),
    RowNames([](const DamageCase& c) { return std::string(c.name); }));

TEST_F(RepairRun, NothingDamagedRewritesNothing) {
    repair();
    EXPECT_EQ(LoggedStartingWith(*m, "Verified [PL4_Core]: "), 1);
    // The two files are the stereo sound and its mono companion; the package's kit file was not
    // installed and is not counted.
    EXPECT_EQ(LoggedStartingWith(*m, "Verified [FAC_Sounds]: 2 files intact"), 1);
    EXPECT_EQ(LoggedStartingWith(*m, "Repaired [" + home("/Music")), 0);
    for (const std::string& file : installed())
        EXPECT_EQ(StampOf(file), stamps[file]) << file << " was rewritten";
}

TEST_F(RepairRun, WithoutLedgerRowsThePackageIsInstalledWhole) {
    {
        // The block closes the ledger before the manager needs it again. ExistingOnly makes the
        // open fail if the first run left no ledger, instead of creating an empty one.
        Ledger ledger;
        ASSERT_TRUE(ledger.open(installer("ledger.sqlite"), SqliteDatabase::Open::ExistingOnly).ok());
        ASSERT_TRUE(ledger.remove("PL4_Core").ok());
    }
    fs::remove(product("Docs/Readme.txt"));

    repair();
    expectInstalledBytes();
    EXPECT_TRUE(Logged(*m, "Reinstalling [PL4_Core] whole: the ledger has no rows for it"));
    // The preset was not damaged, so a new stamp can only come from installing the whole package.
    EXPECT_NE(StampOf(product("Presets/Bass.pl4preset")), stamps[product("Presets/Bass.pl4preset")])
        << "the whole package was installed again";
    // The other package still repairs in place.
    EXPECT_EQ(StampOf(data("data/sounds/Kick CS 01 _s.raw")),
              stamps[data("data/sounds/Kick CS 01 _s.raw")]);
}

TEST_F(RepairRun, AnEntryThatNoLongerGivesTheInstalledBytesInstallsTheWholePackage) {
    // The cached package of the same version holds other bytes than were
    // installed: nothing is rewritten from it before its version is installed whole.
    const std::string cached = data("cache/PL4_Core.bxp4");
    // Only the content of Readme.TXT differs from the installed package, "read mf" against "read
    // me", and the length is the same. The manifest's version is unchanged, so nothing but the
    // content gives the difference away.
    writeFile(cached, Package({{"Docs\\Readme.TXT", "read mf"},
                               {"Docs\\.DS_Store", Noise(300, 1)},
                               {"Docs\\Guide.zip", Noise(300, 2)},
                               {"Presets\\Bass.pl4preset", "bass preset"}}));
    // The damaged file is the one whose cached entry differs, so the repair has to compare that
    // entry with what the ledger knows.
    writeFile(product("Docs/Readme.txt"), "damaged");

    repair();
    EXPECT_EQ(LoggedStartingWith(*m, "Reinstalling [PL4_Core] whole: the cached package's"), 1);
    EXPECT_EQ(LoggedStartingWith(*m, "Repaired [" + product("")), 0);
    // The file now holds the cached package's text. expectInstalledBytes() is not called because
    // it expects "read me".
    EXPECT_EQ(readFile(product("Docs/Readme.txt")), "read mf");
}

// An AAX package unpacks into the cache folder; its bundle reaches the AAX
// folder through the elevated step, and only then is the package on record.
class AaxPackageRun : public InstallRunTest {
  protected:
    // Offers one product with a single AAX package. The binary and the plist are both there
    // because they must end up with different modes.
    void SetUp() override {
        InstallRunTest::SetUp();
        catalog = "[SQ5]\nName=SQ5 Song Sketcher\nManifest=sq5\nStatus=OK\n";
        files["SQ5_AAX.bxp4"] = Package({{"SQ5.aaxplugin\\Contents\\MacOS\\SQ5", "sq5 aax"},
                                         {"SQ5.aaxplugin\\Contents\\Info.plist", "plist"}});
    }
    // Sets the manifest with the given Target; call it before the manager connects. "AAX" and
    // "MAIN" both lead to the cache folder, the latter through the "AAX" in the package's name.
    void offer(const std::string& target) {
        manifests["sq5"] = "[General]\nVersion=1\n[SQ5_AAX]\nTarget=" + target +
                           "\nVersion=3\nSize=3\nLocation=1:SQ5_AAX\n";
    }
    std::string aax(const std::string& path = "") const {
        return sys("Library/Application Support/Avid/Audio/Plug-Ins" + path);
    }
    std::string cached() const { return data("cache/SQ5.aaxplugin"); }
    // The recorded version, or -1 if the package has no record.
    int recorded() const {
        return IniFile(installer("installer.ini")).readInteger("Packages", "SQ5_AAX", -1);
    }
    // What the ledger says the elevated step placed, which the uninstall removes.
    std::vector<LedgerInventory::Placed> placed() const {
        // Reads the ledger afresh from the disk, with folders built on the scratch home and the
        // scratch root, so it does not depend on what the manager holds in memory.
        Log log;
        return ReadLedgerInventory(MakeFolders(home(), dir.file("sys")), log).placed;
    }
};

TEST_F(AaxPackageRun, PlacesItsBundleInTheAaxFolderAndRecordsIt) {
    offer("AAX");
    // An older bundle is already in place, so the step has to remove it first and cannot merely
    // add files.
    writeFile(aax("/SQ5.aaxplugin/Contents/MacOS/SQ5"), "old sq5");
    auto m = started();
    ConnectAndInstall(*m);

    EXPECT_EQ(readFile(aax("/SQ5.aaxplugin/Contents/MacOS/SQ5")), "sq5 aax");
    EXPECT_EQ(ModeOf(aax("/SQ5.aaxplugin/Contents/MacOS/SQ5")), 0755u);
    EXPECT_EQ(ModeOf(aax("/SQ5.aaxplugin/Contents/Info.plist")), 0644u);
    // Ownership can be given to root only by root, so it is checked only when the test runs as
    // root.
    if (::geteuid() == 0) {
        struct stat st {};
        ASSERT_EQ(::lstat(aax("/SQ5.aaxplugin/Contents/MacOS/SQ5").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
    }
    // The bundle is alone in the folder: neither the old one nor a temporary copy is left beside
    // it.
    EXPECT_EQ(NamesIn(aax()), std::vector<std::string>{"SQ5.aaxplugin"});
    EXPECT_TRUE(Logged(*m, "SHELL: Remove existing SQ5.aaxplugin"));
    EXPECT_TRUE(Logged(*m, "SHELL: Install new SQ5.aaxplugin"));
    EXPECT_FALSE(fs::exists(installer("pl4_aax"))) << "the expanded archive is gone";
    EXPECT_EQ(view.rowTexts.at(0), "Completed");
    EXPECT_EQ(recorded(), 3);
    EXPECT_EQ(placed(), (std::vector<LedgerInventory::Placed>{{aax(), "SQ5.aaxplugin"}}));
}

// A way in which the bundle fails to reach the AAX folder. The text in said is the start of the
// message; the test appends the place where the bundle was left.
struct AaxNotPlacedCase {
    std::string name;
    std::string target;
    bool aaxFolder; // the AAX folder exists at start-up (AAX installation on)
    bool stepFails;
    const char* said; // in the log and the end-of-run report
};

class AaxNotPlaced : public AaxPackageRun,
                     public ::testing::WithParamInterface<AaxNotPlacedCase> {};

TEST_P(AaxNotPlaced, LeavesThePackageUnrecordedAndSaysWhereTheBundleIs) {
    const AaxNotPlacedCase& c = GetParam();
    offer(c.target);
    // Removed before the manager starts, because the start-up decides by this folder whether AAX
    // plug-ins are installed.
    if (!c.aaxFolder)
        fs::remove_all(aax());
    auto m = started("", c.stepFails ? std::make_unique<RefusingScripts>() : nullptr);
    ConnectAndInstall(*m);

    // The unpacked bundle stays in the cache, so the place named to the user really holds it.
    EXPECT_EQ(readFile(cached() + "/Contents/MacOS/SQ5"), "sq5 aax");
    EXPECT_FALSE(fs::exists(aax("/SQ5.aaxplugin")));
    EXPECT_EQ(view.rowTexts.at(0), "Failed");
    EXPECT_EQ(recorded(), -1);
    const std::string where = "it is in [" + cached() + "]";
    // For the first case the line reads "AAX installation is off: SQ5.aaxplugin is not installed;
    // it is in [", followed by the cached bundle's path and "]".
    EXPECT_TRUE(Logged(*m, std::string(c.said) + where)) << c.said << where;
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "INSTALLATION ERRORS");
    EXPECT_NE(view.prompts.back().text.find(where), std::string::npos) << view.prompts.back().text;
    EXPECT_TRUE(placed().empty()) << "nothing was placed";
}

// The first case never gets as far as placing the bundle. In the second the folder exists and the
// elevated step refuses.
INSTANTIATE_TEST_SUITE_P(
    Run, AaxNotPlaced,
    ::testing::Values(AaxNotPlacedCase{"AaxInstallationOff", "MAIN", false, false,
                                       "AAX installation is off: SQ5.aaxplugin is not installed; "},
                      AaxNotPlacedCase{
                          "TheElevatedStepFails", "AAX", true, true,
                          "[SQ5_AAX] SQ5.aaxplugin is not installed in the AAX folder; "}),
    RowNames([](const AaxNotPlacedCase& c) { return c.name; }));

TEST_F(InstallRunTest, APackageUnder800BytesIsAnInvalidDownloadKeptAsErrorTxt) {
    catalog = "[P]\nName=P\nManifest=p\nStatus=OK\n";
    // Each target gives the staged archive a name of its own, which tells the two apart on the
    // disk. NoSuffixing=1 has SHORT requested as SHORT.bxp4, without the version that an
    // application package otherwise carries.
    manifests["p"] = "[General]\nVersion=1\n"
                     "[EDGE]\nTarget=MACPL\nVersion=1\nSize=1\nLocation=1:EDGE\n"
                     "[SHORT]\nTarget=MACAPP\nNoSuffixing=1\nVersion=1\nSize=1\nLocation=1:SHORT\n";
    // 800 and 799 bytes lie on both sides of the limit, which is therefore inclusive.
    files["EDGE.bxp4"] = Noise(800, 3);
    files["SHORT.bxp4"] = std::string(799, 'e');
    auto m = started();
    ConnectAndInstall(*m);

    EXPECT_EQ(readFile(installer("pl4_plugins.zip")), Noise(800, 3)) << "800 bytes are enough";
    EXPECT_FALSE(fs::exists(installer("pl4_aps.zip")));
    // The refused answer is kept byte for byte, so that whatever the server sent instead of a
    // package can be read.
    EXPECT_EQ(readFile(installer("error.txt")), std::string(799, 'e'));
    EXPECT_TRUE(Logged(*m, "Invalid download!"));
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_NE(view.prompts.back().text.find("\r\nInvalid download!"), std::string::npos);
    // Both packages failed: the short one, and the other because the
    // elevated step had no plug-in archive to place.
    EXPECT_EQ(view.statuses.back(), "Installation failed for 2 packages; see the prompt");
    IniFile ini(installer("installer.ini"));
    // Staged, but no plug-in archive: the elevated step fails, so nothing is on record.
    EXPECT_TRUE(Logged(*m, "Error installing plugins!"));
    EXPECT_EQ(ini.readInteger("Packages", "EDGE", -1), -1);
    EXPECT_EQ(ini.readInteger("Packages", "SHORT", -1), -1);
    // A refused download must not stay in the cache, where a later repair would take it for the
    // package.
    EXPECT_FALSE(fs::exists(data("cache/SHORT.bxp4")));
}

TEST_F(InstallRunTest, PackagingStoresAndRecordsButInstallsNothing) {
    catalog = "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n";
    // CreateOffline=1 turns the run into packaging: the same downloads, but they stop at the
    // cache.
    installerIni("[General]\nInstallAIOnly=0\nCreateOffline=1\n");
    auto m = started();
    ConnectAndInstall(*m);

    EXPECT_EQ(view.rowTexts.at(0), "Completed");
    EXPECT_TRUE(fs::exists(data("cache/PL4_Core.bxp4")));
    EXPECT_FALSE(fs::exists(product("Docs/Readme.txt")));
    EXPECT_FALSE(fs::exists(sys("Applications/Pelorin4.app")));
    EXPECT_FALSE(Logged(*m, "Shell actions completed")) << "nothing staged, no elevated step";
    // Kept among the offline package's records, never among the installed ones.
    const IniFile ini(installer("installer.ini"));
    // The version goes into a section of its own, and the next check makes sure that the ordinary
    // one stays untouched.
    EXPECT_EQ(ini.readInteger("OfflinePackages", "PL4_Core", -1), 3);
    EXPECT_FALSE(ini.hasKey("Packages", "PL4_Core"));
    EXPECT_FALSE(IniFile(product("pelorin4.ini")).hasKey("General", "SoundFolder"));
}

// Packaging once made the packaging machine look installed: a normal Connect
// afterwards called every row UP-TO-DATE, with nothing installed.
TEST_F(InstallRunTest, EachModeSeesOnlyItsOwnRecordsAfterAPackagingRun) {
    catalog = "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n";
    installerIni("[General]\nInstallAIOnly=0\nCreateOffline=1\n");
    // Switches the mode in the file on disk, so it takes effect for the next manager that starts.
    // The flush writes the change out before the lambda's IniFile is gone.
    auto setPackaging = [this](bool on) {
        IniFile ini(installer("installer.ini"));
        ASSERT_TRUE(ini.writeBool("General", "CreateOffline", on).ok());
        ASSERT_TRUE(ini.flush().ok());
    };
    auto m = started();
    ConnectAndInstall(*m);
    ASSERT_EQ(view.rowTexts.at(0), "Completed");
    // The old manager is destroyed before the file is edited, so two owners do not work on
    // installer.ini at once.
    m.reset();

    setPackaging(false);
    m = started();
    Connect(*m);
    // Install in first place means that no record of an installation was found; with packages on
    // record, a row begins with Update or UpToDate.
    EXPECT_EQ(view.rows.at(0).items, (std::vector<RowAction>{RowAction::Install, RowAction::Skip}));
    EXPECT_TRUE(view.installEnabled);
    EXPECT_EQ(m->jobs()[0].iState, IState::isRun);
    m.reset();

    // The next packaging run finds its package current and fetches nothing.
    setPackaging(true);
    m = started();
    Connect(*m);
    EXPECT_EQ(view.rows.at(0).items, std::vector<RowAction>{RowAction::UpToDate});
    EXPECT_FALSE(view.installEnabled);
    // Nothing to fetch means a size of 0 as well as a disabled button.
    EXPECT_EQ(m->connection().InstallSize(), 0);
}

TEST_F(InstallRunTest, OfflineTheCachedPackagesAreInstalledAndMissingOnesWait) {
    // A package prepared elsewhere: key, catalog, manifest and one package file.
    writeFile(dir.file("stick/Offline/key.dat"), "KEY-4711");
    writeFile(data("Offline/catalog.dat"),
              "[PL4]\nmacName=Pelorin 4\nmacManifest=pl4\nStatus=OK\n");
    writeFile(data("Offline/pl4.dat"), Pl4Manifest);
    writeFile(data("cache/PL4_Core.bxp4"), files["PL4_Core.bxp4"]);
    // Nothing is expected to listen on port 1, so the connectivity test fails and the manager
    // starts in offline mode.
    settings.ConnectivityTestUrl = "https://127.0.0.1:1/";
    auto m = started(dir.file("stick/pelorin-manager"));
    ASSERT_TRUE(m->state().OfflineMode);
    // The key that the manager read from the stick is handed back as the user's input, in place of
    // the one set in SetUp.
    view.key = m->display().keyBoxText;
    ConnectAndInstall(*m);

    EXPECT_TRUE(view.licenceTexts.at(0).empty()) << "the built-in agreement, no request";
    EXPECT_EQ(readFile(product("Docs/Readme.txt")), "read me");
    EXPECT_EQ(seenFileRequests(), 0);
    const JobTable& jobs = m->jobs();
    EXPECT_EQ(jobs[0].dState, DState::dsCompleted);
    EXPECT_EQ(jobs[1].dState, DState::dsPending) << "not in the cache: left for later";
    // One package of five is installed, and the pending ones outweigh it in the row's text.
    EXPECT_EQ(view.rowTexts.at(0), "Pending");
}

TEST(RowProgressTextTest, TheFirstStateThatAppliesNamesTheRow) {
    // The flags stand in order of precedence, and the first one set gives the text. Packaging is
    // the exception: with it, installing no longer counts, so a row that is installing and nothing
    // else reads "Completed", and one that is also downloading reads "Downloading...".
    struct Case {
        bool installing, downloading, failed, pending, skipped, completed, packaging;
        const char* text;
    } cases[] = {
        {true, true, true, true, true, true, false, "Installing..."},
        {true, true, false, false, false, false, true, "Downloading..."},
        {false, true, true, true, false, false, false, "Downloading..."},
        {false, false, true, true, true, true, false, "Failed"},
        {false, false, false, true, true, true, false, "Pending"},
        {false, false, false, false, true, true, false, "Skipped"},
        {false, false, false, false, false, true, false, "Completed"},
        {true, false, false, false, false, false, true, "Completed"},
        {false, false, false, false, false, false, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RowProgressText(c.installing, c.downloading, c.failed, c.pending, c.skipped,
                                  c.completed, c.packaging),
                  c.text);
}

TEST(ServedLicence, ReplacesTheBuiltInOneOnlyPastFourThousandCharacters) {
    // The limit is exclusive: 4000 characters are not enough and 4001 are.
    EXPECT_FALSE(ServedLicenceReplaces(std::string(4000, 'L')));
    EXPECT_TRUE(ServedLicenceReplaces(std::string(4001, 'L')));
    // 2001 accented letters are 4002 bytes but only 2001 characters.
    std::string accents;
    for (int i = 0; i < 2001; ++i)
        accents += "\xC3\xA9";
    // Counting bytes would let this text through with 4002. With 2000 more letters it has 4001
    // characters and passes.
    EXPECT_FALSE(ServedLicenceReplaces(accents));
    EXPECT_TRUE(ServedLicenceReplaces(accents + std::string(2000, 'L')));
    // A short error text in place of the licence must leave the built-in one standing.
    EXPECT_FALSE(ServedLicenceReplaces("ERROR: HTTP status 404"));
}

} // namespace

TEST_F(InstallRunTest, ClosingDuringARunAsksAndNoKeepsItRunning) {
    // Far past what either wait needs; a run that never starts, or a cancel
    // that never arrives, fails the test instead of hanging it. Declared
    // before the manager, whose worker thread reads them until it is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> began{false}, cancelled{false};
    auto m = started();
    // Replaces the work of the run by a loop that ends on a cancel or at the deadline, so the test
    // decides how long the run lasts.
    m->worker().setRunner([&](TbxDLThread& w) {
        began = true;
        while (!w.cancelRequested() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Tells the two ways out of the loop apart; on a timeout this stays false and the last
        // check fails.
        cancelled = w.cancelRequested();
    });
    Connect(*m);
    ASSERT_TRUE(Install(*m));
    while (!began && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(began.load()) << "the run did not start within 30 s";
    // Answers are button numbers: 2 is No and 1, used further down, is Yes.
    view.answers = {2};
    EXPECT_FALSE(m->closeRequested());
    EXPECT_EQ(view.prompts.back().header, "Cancel Installation");
    EXPECT_EQ(m->phase(), Phase::Running) << "No keeps the run going";
    // Declining must not have sent the cancel either, or the run would end although the user kept
    // it.
    EXPECT_FALSE(cancelled.load());

    view.answers = {1};
    // Agreeing requests the cancel and returns true at once, with the phase already at Closing;
    // closed() then sees the worker to its end.
    EXPECT_TRUE(m->closeRequested());
    EXPECT_EQ(m->phase(), Phase::Closing);
    m->closed();
    EXPECT_FALSE(m->worker().running());
    // Read after the worker has stopped, so its last write is certain to be there.
    EXPECT_TRUE(cancelled.load());
}

// While the run goes on, the window takes none of Connect, Install Options,
// Uninstall, the row selectors or the bulk buttons: a Connect would rebuild
// the table the run's result is about to be written back to. Each is refused
// quietly, with the timer drawing the run's figures in between.
TEST_F(InstallRunTest, ConnectAndTheTableStepsAreRefusedWhileARunGoesOn) {
    // Declared before the manager, whose worker thread reads them until it
    // is gone; the deadline ends a run the test never lets go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> began{false}, release{false};
    auto m = started();
    // The loop works on the worker's own table. The window's table keeps its content until the run
    // is over and the result is copied back.
    m->worker().setRunner([&](TbxDLThread& w) {
        w.jobs()[0].dState = DState::dsDownloading;
        began = true;
        while (!release && !w.cancelRequested() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w.jobs()[0].dState = DState::dsCompleted;
    });
    Connect(*m);
    ASSERT_EQ(m->phase(), Phase::Connected);
    ASSERT_TRUE(view.rows.count(0));
    // The window's table as Connect left it, to be compared while the run is going on.
    const std::vector<std::string> before = JobLines(m->jobs());
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(Install(*m));
    ASSERT_TRUE(TickUntil(
        *m, [&] { return began.load(); }, std::chrono::seconds(30)))
        << "the run did not start within 30 s";
    ASSERT_EQ(m->phase(), Phase::Running);
    // Counts taken before the clicks, so that what Connect and the start of the run logged or
    // showed is not charged to them.
    const std::size_t prompts = view.prompts.size();
    const std::size_t optionsOpened = view.optionsOpened.size();
    const int mirrorChecks = LoggedStartingWith(*m, "Server Map: ");

    m->bConnectClick();
    // Connect does its work in the background, so a wrongly accepted one would need a moment to
    // show.
    m->settleFor(50ms);
    EXPECT_EQ(m->phase(), Phase::Running) << "Connect was taken during the run";
    EXPECT_FALSE(m->busy());
    // The ticks go between the clicks because they also touch the rows and buttons, and must not
    // open a way for the clicks that follow.
    m->onTimerTick();
    m->bOptionsClick(true);
    m->settleFor(20ms);
    m->bUninstallClick();
    m->RowActionChanged(0, 1);
    m->BulkClick(BulkAction::SkipAll);
    m->BulkClick(BulkAction::RepairAll);
    m->BulkClick(BulkAction::ReinstallAll);
    m->onTimerTick();
    m->settleFor(20ms);

    EXPECT_EQ(m->phase(), Phase::Running);
    EXPECT_TRUE(m->runDriver().running());
    EXPECT_EQ(JobLines(m->jobs()), before) << "the window's job table changed during the run";
    EXPECT_EQ(view.prompts.size(), prompts) << view.prompts.back().header;
    EXPECT_EQ(view.optionsOpened.size(), optionsOpened) << "the options dialog opened";
    // Connect logs such a line when it checks the mirrors, so an unchanged count shows that none
    // was begun.
    EXPECT_EQ(LoggedStartingWith(*m, "Server Map: "), mirrorChecks) << "Connect went out";

    release = true;
    RunToEnd(*m);
    EXPECT_EQ(m->phase(), Phase::RunOver);
    // The runner set this state in the worker's table, so seeing it here shows that it was copied
    // to the window's.
    EXPECT_EQ(m->jobs()[0].dState.load(), DState::dsCompleted) << "the run's result came back";
    EXPECT_EQ(view.prompts.size(), prompts);
}
