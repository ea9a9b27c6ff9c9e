// The pelorin-cli program as a script runs it: against a local dev server on
// the demo content, with a scratch home folder and system root, no display
// and no session bus (so no keyring is ever touched, except in the one test
// made for the test session's throw-away keyring).

#include "DevServer.h"
#include "ParamName.h"
#include "RunProgram.h"
#include "SkipOutsideCi.h"
#include "TempDir.h"
#include "app/ProgramSettings.h"
#include "base/InstanceLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin::app;

namespace fs = std::filesystem;

namespace {

// Runs the built command-line program as a child process and judges it by its exit status, its two
// output streams and the files it leaves in a temporary folder. A test first calls startServer,
// which notes the server's settings file in conf_; cli() then hands that file and the scratch home
// to the program through environment(). Runs within one test share the same folders, so a later
// run meets what an earlier one installed, recorded or damaged, and the order of the runs matters.
// In these tests status 0 is success, 1 a run that failed, was cancelled or found damage, and 2 a
// refusal or something that kept the work from starting.
const char* const kDemoKey = "PL4D-7Q2K-9XH4-DEMO";
// The server answers this key as expired. It also serves as a product name in the list test, to
// show that a key typed in the wrong place is not echoed.
const char* const kExpiredKey = "PL4D-0000-0000-EXPD";
// Given to each run of a program separately, so a test with several runs can take longer than this
// as a whole.
constexpr std::chrono::seconds kTimeout(120);

// The tests run from the build folder, which holds the program and the demo.
fs::path buildFolder() {
    // The link leads to the running test binary itself, so the folder is found whatever the
    // current directory is.
    return fs::canonical("/proc/self/exe").parent_path();
}

fs::path demoFolder() {
    return buildFolder() / "demo";
}

// GoogleTest makes a new fixture object for each test, so no test sees the folders, server or
// settings of another. Within a test, dir_ and conf_ are the state that the helpers share:
// startServer and some tests write conf_, and environment() and settings() read it.
class PelorinCli : public testing::Test {
  protected:
    void SetUp() override {
        // The marker file is what counts, not the folder: a demo folder without it is treated as
        // no demo content.
        if (!fs::exists(demoFolder() / ".complete"))
            SKIP_OUTSIDE_CI("no generated demo content in " << demoFolder()
                                                            << "; build the target demo-content");
        // The system folders the elevated step fills, as on a Mac: present.
        for (const char* folder :
             {"Applications", "Library/Audio/Plug-Ins/VST", "Library/Audio/Plug-Ins/Components",
              "Library/Application Support/Avid/Audio/Plug-Ins"})
            fs::create_directories(root(folder));
        // With an empty relative path this is the home folder itself, made here because the tests
        // write below it and the program is told to use it as HOME.
        fs::create_directories(home(""));
        fs::create_directories(dir_.file("runtime"));
    }

    // Can be called more than once in a test. The state folder and system root stay the same, so a
    // second server meets what the first one's runs left there. The old server is replaced only
    // after the new one has been constructed, which is why tests that start several call stop() on
    // the old one first.
    void startServer(const std::string& content,
                     const std::function<void(devserver::DevServerOptions&)>& adjust = {}) {
        devserver::DevServerOptions options;
        options.contentDir = content;
        options.stateDir = dir_.file("state");
        options.systemRoot = dir_.file("root");
        // Runs after the defaults are filled in, so a test can override any of them, and before
        // the server is made from the options.
        if (adjust)
            adjust(options);
        server_ = std::make_unique<devserver::DevServer>(options, serverLog_);
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
        // Set only once the server has started; from then on environment() points the program at
        // this server.
        conf_ = server_->confPath();
    }

    // The program's environment: this one's without a session bus and
    // without a key, with the scratch home and the server's settings.
    std::map<std::string, std::string> environment() const {
        // Begins with the whole environment of the test process and takes out what would let a run
        // reach the real desktop or pick up a key that was not given. A test that wants one of
        // these back puts it into the returned map.
        std::map<std::string, std::string> env = CurrentEnvironment();
        env.erase("DBUS_SESSION_BUS_ADDRESS");
        env.erase("PELORIN_CUSTOMER_KEY");
        env.erase("DISPLAY");
        env.erase("WAYLAND_DISPLAY");
        env["XDG_RUNTIME_DIR"] = dir_.file("runtime");
        env["HOME"] = dir_.file("home");
        // Read at the moment of the call: a map made before startServer, or before a test changes
        // conf_, keeps the earlier path.
        env["PELORIN_MANAGER_CONF"] = conf_;
        return env;
    }

    // Builds the environment anew for each run, so a change of conf_ between two runs takes effect
    // without further steps.
    ProgramRun cli(const std::vector<std::string>& args) const { return cli(args, environment()); }
    ProgramRun cli(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env,
                   const fs::path& program = buildFolder() / "pelorin-cli") const {
        // The program can be replaced by a copy elsewhere, which the offline test needs because it
        // starts the program from another folder.
        ProgramRun run = RunProgram(program.string(), args, env, dir_.path(), kTimeout);
        for (const std::string* stream : {&run.out, &run.err}) {
            // Checked here so that each run made through cli() is covered without the tests asking
            // for it. It looks for the demo key only; the test that passes the expired key as a
            // product name checks that one itself.
            EXPECT_EQ(stream->find(kDemoKey), std::string::npos) << "the key is never printed";
        }
        return run;
    }

    std::string home(const std::string& relative) const { return dir_.file("home/" + relative); }
    std::string root(const std::string& relative) const { return dir_.file("root/" + relative); }
    // The library's default place. After --library has moved the library this folder is gone, and
    // a test has to look below the new one.
    std::string data(const std::string& relative) const {
        return home("Library/Application Support/Pelorin4Install/" + relative);
    }
    // Read afresh at each call, so a check sees the file as the latest run left it.
    std::string installerIni() const {
        return readFile(home("Music/Pelorin4/Installer/installer.ini"));
    }
    // Parses the same file the program is given, so expected addresses follow the server's own
    // settings instead of being written into the tests. The check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    ProgramSettings settings() const {
        ProgramSettings s;
        EXPECT_TRUE(ParseProgramSettings(readFile(conf_), s));
        return s;
    }

    TempDir dir_;
    std::ostringstream serverLog_;
    // Declared after the folder and the log stream because members are destroyed in reverse order:
    // the server goes first, while the stream it was given and its folders still exist.
    std::unique_ptr<devserver::DevServer> server_;
    std::string conf_;
};

// Added to the checks so that a failure in an unattended run shows the status and both streams
// without running it again.
std::string Describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitStatus) + "\n--- stdout\n" + run.out + "--- stderr\n" +
           run.err;
}

TEST_F(PelorinCli, HelpExitsZeroAndBadUsageTwo) {
    const ProgramRun help = cli({"--help"});
    EXPECT_EQ(help.exitStatus, 0) << Describe(help);
    // Searching backwards from position 0 can match only at position 0, so this means "starts
    // with". The same form is used for the JSON output of verify.
    EXPECT_EQ(help.out.rfind("Usage: pelorin-cli connect", 0), 0u) << Describe(help);
    const ProgramRun bad = cli({"install", "--force"});
    EXPECT_EQ(bad.exitStatus, 2) << Describe(bad);
    EXPECT_NE(bad.err.find("unknown option: --force"), std::string::npos) << Describe(bad);
    // A script that reads stdout must get nothing from a call that was refused; the complaint
    // belongs on stderr.
    EXPECT_EQ(bad.out, "");
}

// The man page documents what --help names, and names nothing more: the
// same commands and the same options.
TEST_F(PelorinCli, TheManPageAndHelpNameTheSameCommandsAndOptions) {
    const ProgramRun help = cli({"--help"});
    ASSERT_EQ(help.exitStatus, 0) << Describe(help);
    std::string man = readFile((buildFolder() / "packaging/man/pelorin-cli.1").string());
    ASSERT_FALSE(man.empty());
    // roff writes a minus sign as "\-".
    for (std::size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at))
        man.erase(at, 1);
    // Collects the first capture group of each match. As a set it ignores order and repetition, so
    // an option named three times in one text and once in the other still compares equal.
    const auto matches = [](const std::string& text, const std::regex& pattern) {
        std::set<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
             it != std::sregex_iterator(); ++it)
            found.insert((*it)[1].str());
        return found;
    };
    // The repeated group takes in options of several words: "--accept-licence" is found whole, not
    // as "--accept".
    const std::regex option("(--[a-z]+(-[a-z]+)*)");
    EXPECT_EQ(matches(help.out, option), matches(man, option));
    const std::set<std::string> commands = matches(help.out, std::regex("pelorin-cli ([a-z]+)"));
    // In the man page a command counts only where a line begins with the bold macro, so a mention
    // in running text does not. In both patterns a letter must follow the space, so "pelorin-cli
    // --library" yields no command.
    EXPECT_EQ(commands, matches(man, std::regex("\n\\.B pelorin-cli ([a-z]+)")));
    // Two empty sets would also be equal, so the count proves that the patterns found something.
    // It has to be changed along with the program when a command is added or removed.
    EXPECT_EQ(commands.size(), 6u) << help.out;
}

TEST_F(PelorinCli, InstallsEverythingWithoutADisplay) {
    startServer(demoFolder().string());
    const ProgramRun run = cli({"install", "--key", kDemoKey, "--accept-licence"});
    // An ASSERT, because the checks below and the second run mean nothing without a finished
    // installation.
    ASSERT_EQ(run.exitStatus, 0) << Describe(run);
    EXPECT_NE(run.out.find("Pelorin 4 "), std::string::npos) << Describe(run);
    EXPECT_NE(run.out.find("INSTALL"), std::string::npos) << Describe(run);
    EXPECT_NE(run.out.find("Installation complete."), std::string::npos) << Describe(run);

    for (const std::string& file : {home("Music/Pelorin4/Kits/Vintage/Drum Computer 78.pl4kit"),
                                    home("Music/Pelorin4/Templates/Pop Song.sq5t"),
                                    root("Applications/Pelorin4.app/Contents/MacOS/Pelorin4"),
                                    root("Library/Audio/Plug-Ins/Components/Pelorin4.component")})
        EXPECT_TRUE(fs::exists(file)) << file << "\n" << Describe(run);
    // This entry is the remembered agreement, which lets the second run below do without
    // --accept-licence.
    EXPECT_NE(installerIni().find("LicenseAgreed=1"), std::string::npos) << installerIni();

    // The next run finds it all installed; the agreement and the key (from
    // the environment this time) need not be given again.
    std::map<std::string, std::string> env = environment();
    env["PELORIN_CUSTOMER_KEY"] = kDemoKey;
    const ProgramRun again = cli({"install"}, env);
    EXPECT_EQ(again.exitStatus, 0) << Describe(again);
    EXPECT_NE(again.out.find("Your installation is up-to-date."), std::string::npos)
        << Describe(again);
    EXPECT_NE(again.out.find("Nothing to install."), std::string::npos) << Describe(again);
}

// Two runs on one home would write into the same settings files and partial
// downloads: while another manager holds the installation, a run ends at
// once with status 2, naming it, and writes nothing; once it is released the
// next run goes ahead.
TEST_F(PelorinCli, ARunWhileAnotherManagerHoldsTheInstallationExitsTwoNamingIt) {
    startServer(demoFolder().string());
    const std::string installer = home("Music/Pelorin4/Installer");
    fs::create_directories(installer);
    auto holder = std::make_unique<pelorin::base::InstanceLock>();
    // The lock is taken in the test process, under the name the other program would use. The
    // refusal is therefore expected to show that name together with this process's own id.
    ASSERT_TRUE(holder->acquire(installer + "/instance.lock", "pelorin-manager").ok());

    const ProgramRun refused = cli({"install", "--key", kDemoKey, "--accept-licence"});
    EXPECT_EQ(refused.exitStatus, 2) << Describe(refused);
    EXPECT_NE(refused.err.find("Another Pelorin 4 Manager (pelorin-manager, process " +
                               std::to_string(::getpid()) +
                               ") is using this installation; try again when it has finished."),
              std::string::npos)
        << Describe(refused);
    // The log and the settings file are checked because a run that got past the lock would leave
    // them; the folder itself was made by the test.
    EXPECT_FALSE(fs::exists(installer + "/log.txt")) << "nothing written";
    EXPECT_FALSE(fs::exists(installer + "/installer.ini")) << "nothing written";

    holder.reset(); // as when its process ends
    const ProgramRun run = cli({"connect", "--key", kDemoKey});
    EXPECT_EQ(run.exitStatus, 0) << Describe(run);
    // The lock file stays behind after the run has ended and still holds the name of its last
    // holder, so its mere presence does not mean that a manager is running.
    EXPECT_NE(readFile(installer + "/instance.lock").find(" pelorin-cli\n"), std::string::npos)
        << "the run named itself in the lock file";
}

// Installed from the dev server, every package of the demo (the VST ones
// too), then verified: intact, then with a file changed, one gone and one
// with other permissions, then without the ledger.
TEST_F(PelorinCli, VerifyFindsTheDamageAfterAnInstallation) {
    // No server has been started yet: verify works from what is on this machine. With nothing
    // installed it answers 2, which keeps "could not check" apart from 1, "checked and found
    // damage".
    const ProgramRun before = cli({"verify"});
    EXPECT_EQ(before.exitStatus, 2) << Describe(before);
    EXPECT_NE(before.out.find("Could not verify: nothing is installed."), std::string::npos)
        << Describe(before);

    fs::create_directories(home("Music/Pelorin4/Installer"));
    // Must be in place before the install run, which reads from it that both VST kinds are wanted.
    writeFile(home("Music/Pelorin4/Installer/installer.ini"),
              "[General]\nInstallVST64=1\nInstallVST32=1\n");
    startServer(demoFolder().string());
    const ProgramRun install = cli({"install", "--key", kDemoKey, "--accept-licence"});
    ASSERT_EQ(install.exitStatus, 0) << Describe(install);
    // The user-level VST gave way to the system-wide one the elevated step placed.
    ASSERT_NE(installerIni().find("PL4_VST64="), std::string::npos) << installerIni();
    EXPECT_FALSE(fs::exists(home("Library/Audio/Plug-Ins/VST/Pelorin4.vst")));
    EXPECT_TRUE(fs::exists(root("Library/Audio/Plug-Ins/VST/Pelorin4.vst")));

    const ProgramRun intact = cli({"verify"});
    EXPECT_EQ(intact.exitStatus, 0) << Describe(intact);
    EXPECT_EQ(intact.out.find("missing"), std::string::npos) << Describe(intact);
    EXPECT_NE(intact.out.find("Intact: "), std::string::npos) << Describe(intact);
    EXPECT_NE(intact.out.find("Verifying "), std::string::npos) << Describe(intact);

    const std::string kit = home("Music/Pelorin4/Kits/Vintage/Drum Computer 78.pl4kit");
    const std::string song = home("Music/Pelorin4/Templates/Pop Song.sq5t");
    std::string bytes = readFile(kit);
    ASSERT_FALSE(bytes.empty());
    // Flips the lowest bit of the middle byte, for example 0x41 to 0x40 at offset 500 of a
    // 1000-byte file. The size stays the same, so only a look at the contents can tell that the
    // file has changed.
    bytes[bytes.size() / 2] ^= 1;
    writeFile(kit, bytes);
    ASSERT_TRUE(fs::remove(song));
    const std::string other = home("Music/Pelorin4/Kits/Vintage");
    // Directory order is not fixed, so the path of the file that was picked is kept for the check
    // below. The loop stops after one file, because the expected total of three depends on it.
    std::string chmodded;
    for (const auto& item : fs::directory_iterator(other))
        if (item.is_regular_file() && item.path() != kit) {
            chmodded = item.path().string();
            // Replaces all permission bits, leaving 0400. The owner can still read the file, so
            // its contents can be compared and only the mode is reported.
            fs::permissions(chmodded, fs::perms::owner_read);
            break;
        }
    // Guards the setup: if the kit were the only file in its folder, nothing would have been
    // changed and the later checks would mislead.
    ASSERT_FALSE(chmodded.empty());

    const ProgramRun damaged = cli({"verify"});
    EXPECT_EQ(damaged.exitStatus, 1) << Describe(damaged);
    EXPECT_NE(damaged.out.find("changed: " + kit), std::string::npos) << Describe(damaged);
    EXPECT_NE(damaged.out.find("missing: " + song), std::string::npos) << Describe(damaged);
    EXPECT_NE(damaged.out.find("mode 0400 instead of 0644: " + chmodded), std::string::npos)
        << Describe(damaged);
    // One changed file, one missing and one with another mode: each is counted once.
    EXPECT_NE(damaged.out.find("Damaged: 3 files in "), std::string::npos) << Describe(damaged);

    const ProgramRun json = cli({"verify", "--json"});
    EXPECT_EQ(json.exitStatus, 1) << Describe(json);
    EXPECT_EQ(json.out.rfind("{\"result\":\"damaged\"", 0), 0u) << Describe(json);
    // The path goes into the expected text as it stands, which works as long as the temporary
    // folder's name has no character that JSON must escape.
    EXPECT_NE(json.out.find("{\"path\":\"" + kit + "\",\"problem\":\"changed\"}"),
              std::string::npos)
        << Describe(json);
    EXPECT_NE(json.out.find("\"problem\":\"mode\",\"mode\":\"0400\",\"expected_mode\":\"0644\""),
              std::string::npos)
        << Describe(json);
    EXPECT_EQ(json.out.find("Verifying"), std::string::npos) << "only the object on stdout";

    // A product that does not exist gives 2 even though there is damage, since nothing was checked
    // for it.
    const ProgramRun unknown = cli({"verify", "No Such Product"});
    EXPECT_EQ(unknown.exitStatus, 2) << Describe(unknown);

    const std::string ledger = home("Music/Pelorin4/Installer/ledger.sqlite");
    // SQLite may keep recent changes in the -wal file and its index in -shm, so all three belong
    // to the ledger and go together. Removing a file that does not exist is no error here.
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(ledger + suffix);
    const ProgramRun noLedger = cli({"verify", "--json"});
    EXPECT_EQ(noLedger.exitStatus, 2) << Describe(noLedger);
    EXPECT_EQ(noLedger.out.rfind("{\"result\":\"could not verify\"", 0), 0u) << Describe(noLedger);
}

TEST_F(PelorinCli, RepairRewritesOnlyTheDamagedFilesWithoutDownloading) {
    startServer(demoFolder().string());
    const ProgramRun install = cli({"install", "--key", kDemoKey, "--accept-licence"});
    ASSERT_EQ(install.exitStatus, 0) << Describe(install);

    const std::string kit = home("Music/Pelorin4/Kits/Vintage/Drum Computer 78.pl4kit");
    const std::string song = home("Music/Pelorin4/Templates/Pop Song.sq5t");
    // Kept from before the damage, so the repaired file can be compared byte for byte with what
    // was installed.
    const std::string original = readFile(kit);
    std::string bytes = original;
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 1;
    writeFile(kit, bytes);
    struct stat before {};
    // Notes the inode of an undamaged file, which is compared again after the repair.
    ASSERT_EQ(::stat(song.c_str(), &before), 0);

    // Run while the kit is still damaged: a wrong product name ends the run with 2 instead of
    // repairing everything.
    const ProgramRun unknown = cli({"repair", "--key", kDemoKey, "No Such Product"});
    EXPECT_EQ(unknown.exitStatus, 2) << Describe(unknown);
    EXPECT_NE(unknown.err.find("No product named No Such Product."), std::string::npos)
        << Describe(unknown);

    const ProgramRun repair = cli({"repair", "--key", kDemoKey});
    ASSERT_EQ(repair.exitStatus, 0) << Describe(repair);
    EXPECT_NE(repair.out.find("Installation complete."), std::string::npos) << Describe(repair);
    EXPECT_EQ(readFile(kit), original);
    struct stat after {};
    ASSERT_EQ(::stat(song.c_str(), &after), 0);
    // A file replaced by a newly written one gets another inode number, so the same number shows
    // that this file was left in place. Comparing contents would not show it, as a rewritten copy
    // has the same bytes.
    EXPECT_EQ(after.st_ino, before.st_ino) << "an intact file is not rewritten";
    const std::string log = readFile(home("Music/Pelorin4/Installer/log.txt"));
    EXPECT_NE(log.find("Repaired [" + kit + "] (changed since it was installed)"),
              std::string::npos)
        << log;
    // The log words the repair of a single file and a reinstallation differently; only the first
    // may appear here.
    EXPECT_EQ(log.find("Reinstalling ["), std::string::npos) << log;

    const ProgramRun verified = cli({"verify"});
    EXPECT_EQ(verified.exitStatus, 0) << Describe(verified);
}

// list names each product with its packages' versions and sizes; install
// with product names installs those only; the next list shows them installed.
TEST_F(PelorinCli, ListShowsVersionsAndInstallTakesOnlyTheNamedProducts) {
    startServer(demoFolder().string());
    const ProgramRun before = cli({"list", "--key", kDemoKey});
    ASSERT_EQ(before.exitStatus, 0) << Describe(before);
    EXPECT_NE(before.out.find("Vintage Kits "), std::string::npos) << Describe(before);
    // The dash stands where the installed version would be, so it marks a package that is not
    // installed yet.
    EXPECT_NE(before.out.find("installed -  offered "), std::string::npos) << Describe(before);
    // Sizes as the window's status line gives them.
    EXPECT_NE(before.out.find("MB\n"), std::string::npos) << Describe(before);
    // Together with the check above this fixes the form of a size at the end of a line: the unit
    // follows the number directly, as in "12MB", without a space.
    EXPECT_EQ(before.out.find(" MB\n"), std::string::npos) << Describe(before);

    // The second name is a key given where a product belongs. The message must say that there is
    // no such product without repeating it, because output often ends up in logs.
    for (const std::string& product : {std::string("No Such Product"), std::string(kExpiredKey)}) {
        const ProgramRun unknown = cli({"install", "--key", kDemoKey, "--accept-licence", product});
        EXPECT_EQ(unknown.exitStatus, 2) << Describe(unknown);
        EXPECT_EQ(unknown.err.find(kExpiredKey), std::string::npos) << "a key is not repeated";
        EXPECT_NE(unknown.err.find("No product"), std::string::npos) << Describe(unknown);
    }
    // The refused runs must not have fallen back to installing everything.
    EXPECT_FALSE(fs::exists(home("Music/Pelorin4/Kits")));

    const ProgramRun run = cli({"install", "--key", kDemoKey, "--accept-licence", "Vintage Kits"});
    ASSERT_EQ(run.exitStatus, 0) << Describe(run);
    EXPECT_TRUE(fs::exists(home("Music/Pelorin4/Kits/Vintage/Drum Computer 78.pl4kit")))
        << Describe(run);
    EXPECT_FALSE(fs::exists(home("Music/Pelorin4/Templates/Pop Song.sq5t"))) << Describe(run);
    EXPECT_FALSE(fs::exists(root("Applications/Pelorin4.app"))) << Describe(run);
    // The command line's own words, never the window's buttons.
    for (const std::string* stream : {&before.out, &before.err, &run.out, &run.err}) {
        EXPECT_EQ(stream->find("Click ["), std::string::npos) << *stream;
        EXPECT_EQ(stream->find("click Start"), std::string::npos) << *stream;
        EXPECT_EQ(stream->find("Web Page"), std::string::npos) << *stream;
    }

    const ProgramRun after = cli({"list", "--key", kDemoKey});
    ASSERT_EQ(after.exitStatus, 0) << Describe(after);
    const std::size_t kits = after.out.find("Vintage Kits ");
    ASSERT_NE(kits, std::string::npos) << Describe(after);
    // Package lines are indented by two spaces, so the first line break followed by two spaces
    // after the product's name begins its first package line.
    const std::size_t packageLine = after.out.find("\n  ", kits);
    ASSERT_NE(packageLine, std::string::npos) << Describe(after);
    // The position found is that of the line break before the line. With it at 40 and the next one
    // at 90, the text starts at 41 and has 90 - 40 - 1 = 49 characters, so neither break is
    // included.
    const std::string line =
        after.out.substr(packageLine + 1, after.out.find('\n', packageLine + 1) - packageLine - 1);
    // The two checks belong together: the word must be there and must not be followed by the dash,
    // which leaves an installed version as what comes after it.
    EXPECT_NE(line.find("installed "), std::string::npos) << Describe(after);
    EXPECT_EQ(line.find("installed -"), std::string::npos) << "the kits' package is installed now\n"
                                                           << Describe(after);

    // With --quiet the exit status is the only answer, even for a command whose purpose is to
    // print.
    const ProgramRun quiet = cli({"list", "--key", kDemoKey, "--quiet"});
    EXPECT_EQ(quiet.exitStatus, 0) << Describe(quiet);
    EXPECT_EQ(quiet.out, "") << Describe(quiet);
    EXPECT_EQ(quiet.err, "") << Describe(quiet);
}

// Every line of --json is one object that Python's json module reads; the
// last is the report.
TEST_F(PelorinCli, JsonInstallPrintsOneObjectPerLineEndingWithTheReport) {
    startServer(demoFolder().string());
    const ProgramRun run = cli({"--json", "install", "--key", kDemoKey, "--accept-licence"});
    ASSERT_EQ(run.exitStatus, 0) << Describe(run);
    const std::string lines = dir_.file("events.jsonl");
    writeFile(lines, run.out);
    // A failed assert or a line that is not JSON ends Python with a non-zero status and a trace on
    // stderr, so a stray progress line among the events is caught too. The test that the package
    // list is not empty is needed because all() is true for an empty list. The installed version
    // must be None for each package because this home starts empty.
    const char* const check = R"(
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
kinds = [e["event"] for e in events]
assert kinds[-1] == "report" and kinds.count("report") == 1, kinds
report = events[-1]
assert report["command"] == "install" and report["exitStatus"] == 0, report
assert report["outcome"] == "completed", report
assert report["packages"] and all(p["state"] == "completed" for p in report["packages"]), report
products = [e for e in events if e["event"] == "product"]
assert any(p["name"] == "Vintage Kits" for p in products), products
for p in products:
    for package in p["packages"]:
        assert package["installedVersion"] is None and package["sizeBytes"] >= 0, package
assert "package" in kinds, kinds
print(len(events))
)";
    // After -c and its script, the next argument is sys.argv[1], which is the file with the
    // events.
    const ProgramRun parsed = RunProgram("/usr/bin/python3", {"-c", check, lines},
                                         CurrentEnvironment(), dir_.path(), kTimeout);
    EXPECT_EQ(parsed.exitStatus, 0) << parsed.err << "\n" << Describe(run);
}

// uninstall asks nothing: without --yes it does nothing, with it everything goes.
TEST_F(PelorinCli, UninstallRunsOnlyWithYes) {
    startServer(demoFolder().string());
    const ProgramRun install = cli({"install", "--key", kDemoKey, "--accept-licence"});
    ASSERT_EQ(install.exitStatus, 0) << Describe(install);
    const std::string kit = home("Music/Pelorin4/Kits/Vintage/Drum Computer 78.pl4kit");
    ASSERT_TRUE(fs::exists(kit));

    // The missing --yes is treated as wrong usage: status 2, a message that names the option, and
    // the files left alone.
    const ProgramRun refused = cli({"uninstall"});
    EXPECT_EQ(refused.exitStatus, 2) << Describe(refused);
    EXPECT_NE(refused.err.find("--yes"), std::string::npos) << Describe(refused);
    EXPECT_TRUE(fs::exists(kit));

    const ProgramRun removed = cli({"uninstall", "--yes"});
    EXPECT_EQ(removed.exitStatus, 0) << Describe(removed);
    EXPECT_NE(removed.err.find("Pelorin has been uninstalled."), std::string::npos)
        << Describe(removed);
    EXPECT_FALSE(fs::exists(kit)) << Describe(removed);
    EXPECT_FALSE(fs::exists(root("Applications/Pelorin4.app"))) << Describe(removed);

    // Uninstalling twice is no error, so a script can repeat the command without checking first.
    const ProgramRun again = cli({"uninstall", "--yes"});
    EXPECT_EQ(again.exitStatus, 0) << Describe(again);
    EXPECT_NE(again.out.find("Nothing to uninstall"), std::string::npos) << Describe(again);
}

// Ctrl-C during the run, once the plug-ins are staged: the run ends
// cancelled, saying so in the command line's words; the plug-ins' elevated
// step still runs, and the release notes it would open are named once (no
// prompt that a web page could not be opened). The next run completes what
// is left.
TEST_F(PelorinCli, CtrlCCancelsTheRunInTheCommandLinesWords) {
    startServer(demoFolder().string());
    bool interrupted = false;
    // Started through RunProgram directly because cli() takes no callback, and the signal has to
    // be sent while the program is running. The limited rate slows the downloads, so that the run
    // is still busy when the third package is announced.
    const ProgramRun run = RunProgram(
        (buildFolder() / "pelorin-cli").string(),
        {"install", "--key", kDemoKey, "--accept-licence", "--limit-rate", "32k"}, environment(),
        dir_.path(), kTimeout, [&interrupted](int pid, const std::string& out) {
            // The flag makes sure the signal is sent once, although the callback may see the same
            // text again.
            if (!interrupted && out.find("Package 3 of ") != std::string::npos) {
                ::kill(pid, SIGINT);
                interrupted = true;
            }
        });
    // Without this a run that ended before the third package would be judged as if it had been
    // interrupted.
    ASSERT_TRUE(interrupted) << Describe(run);
    EXPECT_EQ(run.exitStatus, 1) << Describe(run);
    EXPECT_NE(run.out.find("Installation cancelled. What arrived is kept; \"pelorin-cli "
                           "install\" continues from there."),
              std::string::npos)
        << Describe(run);
    const std::size_t notes = run.out.find("Release notes: https://");
    EXPECT_NE(notes, std::string::npos) << Describe(run);
    // Searches on from just behind the first find, so a second mention anywhere later fails the
    // test.
    EXPECT_EQ(run.out.find("Release notes:", notes + 1), std::string::npos) << Describe(run);
    for (const std::string* stream : {&run.out, &run.err}) {
        EXPECT_EQ(stream->find("Web Page"), std::string::npos) << Describe(run);
        EXPECT_EQ(stream->find("Start Installation"), std::string::npos) << Describe(run);
    }

    // Leaves out --accept-licence on purpose: the agreement given to the cancelled run has to be
    // remembered.
    const ProgramRun again = cli({"install", "--key", kDemoKey});
    EXPECT_EQ(again.exitStatus, 0) << Describe(again);
    EXPECT_NE(again.out.find("Installation complete."), std::string::npos) << Describe(again);
}

// The files below a folder, by their paths relative to it.
std::vector<std::string> FilesBelow(const std::string& root) {
    // Leaves out folders and the library's marker file, so that the lists show only contents and
    // can be compared before and after a move. They are sorted because a directory is read in no
    // fixed order.
    std::vector<std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (!item.is_directory() && item.path().filename() != ".pelorin-library")
            out.push_back(item.path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(PelorinCli, LibraryMovesTheInstalledLibraryAndVerifyFindsItThere) {
    startServer(demoFolder().string());
    const ProgramRun install = cli({"install", "--key", kDemoKey, "--accept-licence"});
    ASSERT_EQ(install.exitStatus, 0) << Describe(install);
    const std::vector<std::string> files = FilesBelow(data(""));
    ASSERT_FALSE(files.empty());

    // The target folder exists beforehand. The program makes its own folder, Pelorin4Install,
    // inside it, and that is the path it reports and records.
    fs::create_directories(dir_.file("drive2"));
    const ProgramRun move = cli({"--library", dir_.file("drive2")});
    ASSERT_EQ(move.exitStatus, 0) << Describe(move);
    const std::string moved = dir_.file("drive2/Pelorin4Install");
    EXPECT_NE(move.out.find("Library moved to " + moved + "."), std::string::npos)
        << Describe(move);
    // The same relative paths at the new place, the old folder gone and the new path in the
    // settings file: together these tell a move from a copy.
    EXPECT_EQ(FilesBelow(moved), files);
    EXPECT_FALSE(fs::exists(data("")));
    EXPECT_NE(installerIni().find("LibraryFolder=" + moved), std::string::npos);

    // Asking for the place the library already has counts as success, not as a folder that is in
    // use.
    const ProgramRun again = cli({"--library", dir_.file("drive2")});
    EXPECT_EQ(again.exitStatus, 0) << Describe(again);
    EXPECT_NE(again.out.find("already"), std::string::npos) << Describe(again);

    const ProgramRun intact = cli({"verify"});
    EXPECT_EQ(intact.exitStatus, 0) << Describe(intact);
    // The ledger's sound files are looked for in the moved library.
    const std::string sound = moved + "/data/sounds/Vintage Kits/Tape Hat 01.raw";
    ASSERT_TRUE(fs::remove(sound));
    const ProgramRun damaged = cli({"verify"});
    EXPECT_EQ(damaged.exitStatus, 1) << Describe(damaged);
    EXPECT_NE(damaged.out.find(sound), std::string::npos) << Describe(damaged);

    // A folder that holds other files is refused and nothing moves.
    fs::create_directories(dir_.file("full/Pelorin4Install"));
    writeFile(dir_.file("full/Pelorin4Install/mine.txt"), "mine");
    // Listed after the sound file was removed, so this is the damaged library as it stands now;
    // the refused move must leave it as it is.
    const std::vector<std::string> kept = FilesBelow(moved);
    const ProgramRun refused = cli({"--library", dir_.file("full")});
    EXPECT_EQ(refused.exitStatus, 2) << Describe(refused);
    EXPECT_EQ(FilesBelow(moved), kept);
    EXPECT_EQ(FilesBelow(dir_.file("full/Pelorin4Install")), std::vector<std::string>{"mine.txt"});
}

TEST_F(PelorinCli, WithoutTheLicenceFlagNothingIsInstalled) {
    startServer(demoFolder().string());
    const ProgramRun run = cli({"install", "--key", kDemoKey});
    EXPECT_EQ(run.exitStatus, 2) << Describe(run);
    // The address of the licence text comes from the settings in use, so it is the one this test's
    // server offers.
    EXPECT_NE(run.err.find(settings().StaticContentUrl + "pl4license.rtf"), std::string::npos)
        << Describe(run);
    EXPECT_NE(run.err.find("--accept-licence"), std::string::npos) << Describe(run);
    EXPECT_FALSE(fs::exists(root("Applications/Pelorin4.app")));
    EXPECT_FALSE(fs::exists(home("Music/Pelorin4/Templates")));
    // A refused run must not record an agreement, or the next install would go ahead without one.
    // The missing packages section shows that nothing was noted as installed either.
    EXPECT_EQ(installerIni().find("LicenseAgreed"), std::string::npos) << installerIni();
    EXPECT_EQ(installerIni().find("[Packages]"), std::string::npos) << installerIni();
}

TEST_F(PelorinCli, ARefusedKeyExitsTwoWithTheServersAnswer) {
    startServer(demoFolder().string());
    const ProgramRun run = cli({"connect", "--key", kExpiredKey});
    EXPECT_EQ(run.exitStatus, 2) << Describe(run);
    EXPECT_NE(run.err.find("This customer key has expired."), std::string::npos) << Describe(run);
    // Scripts read the product lines from stdout, so a refused key must leave it empty.
    EXPECT_EQ(run.out, "") << "no product lines";
}

TEST_F(PelorinCli, NoMirrorAnsweringExitsTwo) {
    // One entry for each of the three mirrors. The server itself still answers, so this differs
    // from having no connection at all, which the next test covers.
    startServer(demoFolder().string(), [](devserver::DevServerOptions& options) {
        options.mirrors = {devserver::MirrorState::Off, devserver::MirrorState::Off,
                           devserver::MirrorState::Off};
    });
    const ProgramRun run = cli({"connect", "--key", kDemoKey});
    EXPECT_EQ(run.exitStatus, 2) << Describe(run);
    EXPECT_NE(run.err.find("cannot connect to the download servers"), std::string::npos)
        << Describe(run);
    EXPECT_EQ(run.out, "");
}

TEST_F(PelorinCli, NoInternetExitsTwo) {
    // Nothing listens on port 1 of this machine.
    conf_ = dir_.file("offline.conf");
    writeFile(conf_, "[Manager]\nConnectivityTestUrl=https://127.0.0.1:1/connectivity\n");
    const ProgramRun run = cli({"connect", "--key", kDemoKey});
    EXPECT_EQ(run.exitStatus, 2) << Describe(run);
    EXPECT_NE(run.err.find("requires you to be connected to the Internet"), std::string::npos)
        << Describe(run);
    EXPECT_NE(run.err.find("The vendor's server could not be reached (connection refused)"),
              std::string::npos)
        << Describe(run);
}

// A server that answers with an error is a failed Connect (exit 1), told as
// the status it answered, never as a refused key or an empty catalog.
TEST_F(PelorinCli, AServerErrorDuringConnectExitsOneWithTheStatus) {
    for (const std::string failing : {"login", "catalog"}) {
        SCOPED_TRACE(failing);
        const std::string content = dir_.file("content-" + failing);
        // Works on a copy because the catalog is deleted below, and the other tests share the demo
        // folder.
        fs::copy(demoFolder(), content, fs::copy_options::recursive);
        startServer(content);
        if (failing == "catalog") {
            // Removed after the server has started, which then has no file to answer the request
            // with.
            fs::remove(content + "/catalog.ini");
        } else {
            // The account script's address leads nowhere.
            std::string conf = readFile(conf_);
            const std::size_t at = conf.find("ServerBaseUrl=");
            ASSERT_NE(at, std::string::npos);
            // Inserts at the end of the address's line, so "ServerBaseUrl=X/" becomes
            // "ServerBaseUrl=X/no-such-script/". The line must end in a line break; without one
            // the position would be out of range and insert would throw.
            conf.insert(conf.find('\n', at), "no-such-script/");
            // The changed settings go into a file of their own and conf_ is pointed at it. The
            // next turn's startServer sets conf_ again, so the broken address does not carry over.
            conf_ = dir_.file("broken-login.conf");
            writeFile(conf_, conf);
        }
        const ProgramRun run = cli({"connect", "--key", kDemoKey});
        EXPECT_EQ(run.exitStatus, 1) << Describe(run);
        EXPECT_NE(run.err.find("The server answered 404 (Not Found)"), std::string::npos)
            << Describe(run);
        EXPECT_EQ(run.err.find("up-to-date"), std::string::npos) << Describe(run);
        EXPECT_EQ(run.out, "") << "no product lines";
        server_->stop();
    }
}

// A catalog answered with 200 that names no product is a failed Connect
// with its reason, never "up-to-date" with exit 0.
TEST_F(PelorinCli, ACatalogThatIsNoCatalogExitsOneWithTheReason) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "The product catalog is empty"},
        {"<html><body>Site under construction</body></html>\n",
         "The product catalog is a web page, not a catalog"}};
    // Numbers the content folders, so each case gets a fresh copy of the demo and the cases do not
    // write over each other.
    int n = 0;
    for (const auto& [body, reason] : cases) {
        SCOPED_TRACE(reason);
        const std::string content = dir_.file("content-" + std::to_string(n++));
        fs::copy(demoFolder(), content, fs::copy_options::recursive);
        // Replaces the catalog before the server starts, unlike the test above: here the request
        // succeeds and only the contents are wrong.
        writeFile(content + "/catalog.ini", body);
        startServer(content);
        const ProgramRun run = cli({"connect", "--key", kDemoKey});
        EXPECT_EQ(run.exitStatus, 1) << Describe(run);
        EXPECT_NE(run.err.find(reason), std::string::npos) << Describe(run);
        EXPECT_EQ(run.err.find("up-to-date"), std::string::npos) << Describe(run);
        EXPECT_EQ(run.out, "") << "no product lines";
        server_->stop();
    }
}

// A product name of megabytes once padded every product line to its width.
TEST_F(PelorinCli, AHugeProductNameIsPrintedShortened) {
    const std::string content = dir_.file("content");
    fs::copy(demoFolder(), content, fs::copy_options::recursive);
    std::string catalog = readFile(content + "/catalog.ini");
    const std::string name = "macName=Pelorin 4\n";
    const std::size_t at = catalog.find(name);
    ASSERT_NE(at, std::string::npos);
    // Replaces the first product's name only; the rest of the catalog stays valid, so Connect is
    // expected to succeed.
    catalog.replace(at, name.size(), "macName=" + std::string(3'000'000, 'P') + "\n");
    writeFile(content + "/catalog.ini", catalog);
    startServer(content);

    const ProgramRun run = cli({"connect", "--key", kDemoKey});

    // Cut to 2000 characters, because a failure would otherwise put megabytes into the test log.
    EXPECT_EQ(run.exitStatus, 0) << Describe(run).substr(0, 2000);
    // Far below the length of the name itself, so printing it in full even once, or padding a
    // single line to its width, goes over the limit.
    EXPECT_LT(run.out.size() + run.err.size(), 20'000u);
    // Seventy-nine letters and the ellipsis make 80 characters.
    EXPECT_NE(run.out.find(std::string(79, 'P') + "\u2026"), std::string::npos)
        << run.out.substr(0, 2000);
}

TEST_F(PelorinCli, AFailingPackageExitsOneAndIsNamed) {
    // A copy of the demo whose kit definitions package is damaged on every
    // mirror: its header no longer reads as a package file.
    const std::string content = dir_.file("content");
    fs::copy(demoFolder(), content, fs::copy_options::recursive);
    // Each mirror that holds the package gets the damage, so that no good copy is left for the
    // program to turn to.
    for (int mirror = 0; mirror < 3; ++mirror) {
        const std::string file =
            content + "/mirror" + std::to_string(mirror) + "/kits/VK_Kits.bxp4";
        if (!fs::exists(file))
            continue;
        std::string bytes = readFile(file);
        // Overwrites the first 16 bytes without changing the length, so the file still has the
        // size of the real package and fails by its contents.
        bytes.replace(0, 16, std::string(16, 'X'));
        writeFile(file, bytes);
    }
    startServer(content);

    const ProgramRun run = cli({"install", "--key", kDemoKey, "--accept-licence"});
    EXPECT_EQ(run.exitStatus, 1) << Describe(run);
    EXPECT_NE(run.err.find("INSTALLATION ERRORS"), std::string::npos) << Describe(run);
    EXPECT_NE(run.err.find("Not installed: Vintage Kits (Kit Definitions) [VK_Kits]: Failed"),
              std::string::npos)
        << Describe(run);
    // The closing words of a good run must be missing although most of the work succeeded, since a
    // script may look for them.
    EXPECT_EQ(run.out.find("Installation complete."), std::string::npos) << Describe(run);
    // The rest went in.
    EXPECT_TRUE(fs::exists(root("Applications/Pelorin4.app"))) << Describe(run);
    EXPECT_TRUE(fs::exists(home("Music/Pelorin4/Templates/Pop Song.sq5t"))) << Describe(run);
}

// The largest file of that name the demo's mirrors hold, with the tolerance
// of a manifest's Size; 0 when there is none.
std::uintmax_t LargestDemoFile(const std::string& name) {
    // Returns the plain file size; the tolerance is added where the result is compared. Only the
    // first mirror's folder is searched.
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::recursive_directory_iterator(demoFolder() / "mirror0"))
        if (entry.is_regular_file() && entry.path().filename() == name)
            largest = std::max(largest, entry.file_size());
    return largest;
}

// One row of the parameterised test: the text goes into the name of the test, the other field into
// the server's options.
struct LyingMirrors {
    std::string name;
    devserver::MirrorLie lie;
};

// Adds the parameter to the fixture, so the runs below use the same folders and helpers as the
// other tests.
class PelorinCliLies : public PelorinCli, public testing::WithParamInterface<LyingMirrors> {};

// Mirrors that send more than a package can have fail the packages with a
// clear message and leave no file larger than the package; the next run,
// against honest mirrors, completes.
TEST_P(PelorinCliLies, FailTheirPackagesAndTheNextRunCompletes) {
    // The lambda needs no capture because GetParam is a static function of the fixture.
    startServer(demoFolder().string(),
                [](devserver::DevServerOptions& options) { options.lie = GetParam().lie; });
    const ProgramRun run = cli({"install", "--key", kDemoKey, "--accept-licence"});
    EXPECT_EQ(run.exitStatus, 1) << Describe(run);
    EXPECT_NE(run.err.find("Not installed: "), std::string::npos) << Describe(run);
    // Either wording will do: a body can turn out too long while it arrives, or the length named
    // beforehand can already be too large.
    const bool told = run.err.find("is larger than it can be: the server ") != std::string::npos ||
                      run.err.find("it names a length of ") != std::string::npos;
    EXPECT_TRUE(told) << Describe(run);
    EXPECT_EQ(run.out.find("Installation complete."), std::string::npos) << Describe(run);
    // The cache folder need not exist after a failed run; iterating over a missing folder would
    // throw.
    if (fs::exists(data("cache")))
        for (const auto& entry : fs::directory_iterator(data("cache"))) {
            // "PL4_Core.bxp4.v3.part" holds the package file "PL4_Core.bxp4".
            std::string name = entry.path().filename().string();
            // Cuts the name behind the package's own extension. In "PL4_Core.bxp4.v3.part" the
            // extension begins at 8 and has 5 characters, so the first 13 are kept.
            for (const char* kind : {".bxp4", ".bxp3", ".zip"})
                if (const std::size_t at = name.find(kind); at != std::string::npos)
                    name.resize(at + std::string(kind).size());
            const std::uintmax_t package = LargestDemoFile(name);
            // The limit is the package's size plus 64 KiB plus a fortieth of the size: for
            // 4,000,000 bytes, 4,000,000 + 65,536 + 100,000 = 4,165,536. A file that matches no
            // demo package counts as size 0 and may have 64 KiB at most.
            EXPECT_LE(entry.file_size(), package + 64 * 1024 + package / 40)
                << entry.path() << " for a package of " << package << " bytes";
        }
    server_->stop();

    // Same home and cache as before, so this run meets whatever the failed one left and has to
    // complete in spite of it.
    startServer(demoFolder().string());
    const ProgramRun again = cli({"install", "--key", kDemoKey, "--accept-licence"});
    EXPECT_EQ(again.exitStatus, 0) << Describe(again);
    EXPECT_NE(again.out.find("Installation complete."), std::string::npos) << Describe(again);
    EXPECT_TRUE(fs::exists(root("Applications/Pelorin4.app"))) << Describe(again);
}

// Each row becomes a test of its own with its own folders, so one kind of false answer cannot
// affect the next.
INSTANTIATE_TEST_SUITE_P(
    Mirrors, PelorinCliLies,
    testing::Values(LyingMirrors{"an endless body", devserver::MirrorLie::Endless},
                    LyingMirrors{"a 206 claiming 10^13 bytes", devserver::MirrorLie::HugeRange},
                    LyingMirrors{"a total of 2^50 bytes", devserver::MirrorLie::HugeTotal}),
    RowNames([](const LyingMirrors& c) { return c.name; }));

// Offline, a package missing from the cache stays Pending without any error:
// the run is no success then, and the package is named.
TEST_F(PelorinCli, OfflineAPackageMissingFromTheCacheExitsOneAndIsNamed) {
    // A connected machine prepares the offline package: Connect in packaging mode.
    startServer(demoFolder().string());
    // Written before Connect, which reads it and then prepares the offline folder checked below.
    writeFile(home("Music/Pelorin4/Installer/installer.ini"), "[General]\nCreateOffline=1\n");
    const ProgramRun prepared = cli({"connect", "--key", kDemoKey});
    ASSERT_EQ(prepared.exitStatus, 0) << Describe(prepared);
    ASSERT_TRUE(fs::exists(data("Offline/key.dat"))) << Describe(prepared);
    server_->stop(); // no Internet from here on

    // The manager on a stick with the package's key; of the package files
    // only the kit definitions reached the cache.
    const fs::path stick = dir_.file("stick");
    fs::create_directories(stick / "Offline");
    // The program is started from this copy, with the Offline folder beside it. No key is given on
    // the command line or in the environment, so the one prepared by Connect has to serve.
    fs::copy_file(buildFolder() / "pelorin-cli", stick / "pelorin-cli");
    fs::copy_file(data("Offline/key.dat"), stick / "Offline/key.dat");
    fs::create_directories(data("cache"));
    // Putting exactly one package into the cache gives both outcomes in a single run: this one is
    // installed, and the sounds package stays pending.
    fs::copy_file(demoFolder() / "mirror0/kits/VK_Kits.bxp4", data("cache/VK_Kits.bxp4"));

    const ProgramRun run =
        cli({"install", "--accept-licence"}, environment(), stick / "pelorin-cli");
    EXPECT_EQ(run.exitStatus, 1) << Describe(run);
    EXPECT_NE(run.err.find("Not installed: Vintage Kits (Sounds) [VK_Sounds]: Pending"),
              std::string::npos)
        << Describe(run);
    // A package that was installed must not be named among those that were not.
    EXPECT_EQ(run.err.find("[VK_Kits]"), std::string::npos) << "it came from the cache\n"
                                                            << Describe(run);
    EXPECT_TRUE(fs::exists(home("Music/Pelorin4/Kits/Vintage/Drum Computer 78.pl4kit")))
        << Describe(run);
    EXPECT_EQ(run.out.find("Installation complete."), std::string::npos) << Describe(run);
}

TEST_F(PelorinCli, RemembersTheKeyInTheSessionKeyring) {
    if (!std::getenv("PELORIN_TEST_KEYRING"))
        SKIP_OUTSIDE_CI("not inside the test keyring session of tools/test-session.sh; run "
                        "through ./run.sh test");
    startServer(demoFolder().string());
    // This session's bus and keyring, which tools/test-session.sh made.
    std::map<std::string, std::string> env = environment();
    // Puts back the two values that environment() removed or replaced, since the keyring is
    // reached through them. A variable that is not set is left as environment() made it.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name))
            env[name] = value;

    const ProgramRun first = cli({"connect", "--key", kDemoKey}, env);
    ASSERT_EQ(first.exitStatus, 0) << Describe(first);
    // Neither the arguments nor the environment carry a key this time, so success shows that it
    // was stored by the first run and read back.
    const ProgramRun second = cli({"connect"}, env);
    EXPECT_EQ(second.exitStatus, 0) << Describe(second);
    EXPECT_NE(second.out.find("INSTALL"), std::string::npos) << Describe(second);
    // The key must not also be written to the settings file, which is plain text.
    EXPECT_EQ(installerIni().find("CID="), std::string::npos) << "only in the keyring";
}

} // namespace
