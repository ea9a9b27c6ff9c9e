// The shipped programs as a package check or a site's administrator meets
// them: --version and --help with no display, no session bus and no network,
// and the install helper, which carries out an install plan as root only when
// pkexec (or root itself) started it and only from its standard input.

#include "RunProgram.h"
#include "SkipOutsideCi.h"
#include "TempDir.h"
#include "ZipFixture.h"
#include "base/Version.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

using namespace pelorin::base;

namespace fs = std::filesystem;

namespace {

// Upper bound for one --help or --version run through RunProgram. RunHelper below starts and
// awaits its own child and does not use it.
constexpr std::chrono::seconds kTimeout(60);

// Follows the link to the running test binary, so the programs are found whatever the working
// directory is. They must be built into the same folder as this test.
fs::path buildFolder() {
    return fs::canonical("/proc/self/exe").parent_path();
}

// This process's environment without anything that reaches a display, a
// session bus or a keyring.
std::map<std::string, std::string> BareEnvironment(const std::string& home) {
    // QT_QPA_PLATFORM goes as well because a value such as "offscreen" would let Qt start without
    // a display and hide that a program wanted one. HOME points into the test's own folder, which
    // keeps the user's settings out of the run.
    std::map<std::string, std::string> env = CurrentEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.erase(name);
    env["HOME"] = home;
    return env;
}

// One program and the arguments it must answer by itself. The name becomes part of the test's
// name, where GoogleTest takes just letters, digits and underscores, so "pelorin-manager" could
// not serve as one.
struct InfoCase {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::string expected; // the whole output, or its beginning for --help
    bool wholeOutput;
};

class ProgramsAnswer : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ProgramsAnswer, HelpAndVersionOnStandardOutputWithStatusZeroAndNoDisplay) {
    const InfoCase& c = GetParam();
    TempDir dir;
    const ProgramRun run = RunProgram((buildFolder() / c.program).string(), c.args,
                                      BareEnvironment(dir.path()), dir.path(), kTimeout);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // rfind from position 0 can match at the very start and nowhere else, so it tests for a
    // beginning without searching the whole help text.
    if (c.wholeOutput)
        EXPECT_EQ(run.out, c.expected);
    else
        EXPECT_EQ(run.out.rfind(c.expected, 0), 0u) << run.out;
    // A warning counts as a failure even when the status is 0, for example a complaint about a
    // missing display.
    EXPECT_EQ(run.err, "");
}

std::string VersionOf(const std::string& program) {
    return program + " " + ProjectVersion + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramsAnswer,
    ::testing::Values(
        InfoCase{
            "ManagerVersion", "pelorin-manager", {"--version"}, VersionOf("pelorin-manager"), true},
        InfoCase{"ManagerHelp", "pelorin-manager", {"--help"}, "Usage: pelorin-manager", false},
        // The window ignores other arguments, but not these two.
        InfoCase{"ManagerHelpAfterEmbed",
                 "pelorin-manager",
                 {"EMBED", "-h"},
                 "Usage: pelorin-manager",
                 false},
        InfoCase{"CliVersion", "pelorin-cli", {"--version"}, VersionOf("pelorin-cli"), true},
        InfoCase{"CliHelp", "pelorin-cli", {"--help"}, "Usage: pelorin-cli", false},
        InfoCase{"BxpVersion", "bxp", {"--version"}, VersionOf("bxp"), true},
        InfoCase{"BxpHelp", "bxp", {"--help"}, "usage: bxp pack", false},
        InfoCase{"HelperVersion",
                 "pelorin-install-helper",
                 {"--version"},
                 VersionOf("pelorin-install-helper"),
                 true}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

// Who the helper runs as: real and effective user, and whether PKEXEC_UID is
// set as pkexec sets it.
struct Caller {
    // Two users instead of one, because a set-uid start leaves the real user as it was and changes
    // the effective one. Rows that give three values get pkexecUid 1000.
    uid_t real;
    uid_t effective;
    bool pkexec;
    uid_t pkexecUid = 1000; // the user pkexec names
};

// The usual number of the user nobody on Linux. RunHelper uses it as the group as well.
const uid_t kNobody = 65534;

// The status stays -1 when no child could be started or a signal ended it, which cannot be
// confused with an exit status of 0 to 255.
struct HelperRun {
    int status = -1;
    std::string err;
};

// Runs a copy of the helper that any user may start, with script on its
// standard input, as caller (changing users needs root).
HelperRun RunHelper(const TempDir& dir, const std::vector<std::string>& args,
                    const std::string& script, const Caller& caller) {
    // Another user may be unable to reach the build folder. The copy and the folder around it get
    // 0755, so that nobody can enter the one and start the other.
    const std::string helper = dir.file("helper");
    fs::copy_file(buildFolder() / "pelorin-install-helper", helper,
                  fs::copy_options::overwrite_existing);
    fs::permissions(helper, fs::perms(0755));
    fs::permissions(dir.path(), fs::perms(0755));
    writeFile(dir.file("script"), script);

    // argv will hold pointers into these strings, so the vector must be complete before the first
    // data() is taken. A later insert could move the strings and leave the pointers dangling.
    std::vector<std::string> argStrings{helper};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string pkexecUid = "PKEXEC_UID=" + std::to_string(caller.pkexecUid);
    std::vector<char*> envp;
    // The helper sees PKEXEC_UID or an empty environment, and nothing of the test's own variables
    // either way.
    if (caller.pkexec)
        envp.push_back(pkexecUid.data());
    envp.push_back(nullptr);
    // Both files are opened before the child changes its user. The open descriptors go on working
    // for nobody, although "err" has mode 0600 and belongs to whoever runs the test.
    const int in = ::open(dir.file("script").c_str(), O_RDONLY);
    const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(err, 2);
        // Skipped when this process already is the wanted caller, which lets such cases run
        // without root.
        if (::getuid() != caller.real || ::geteuid() != caller.effective) {
            // The group goes first, because a process that has given up root may no longer change
            // it. The statuses 99 and 98 mark a child that never became the helper, apart from the
            // helper's own 125. _exit leaves without running the exit handlers and stream flushes
            // copied from the parent.
            if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(caller.real, caller.effective, caller.effective) != 0)
                ::_exit(99);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(98);
    }
    ::close(in);
    ::close(err);
    HelperRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    // Read after the wait, when the helper has finished writing its messages.
    run.err = readFile(dir.file("err"));
    return run;
}

// A start that the helper must turn down. The word MARK in args stands for a touch command that
// the test fills in, since the marker's path is not known until its folder exists.
struct RefusalCase {
    std::string name;
    std::vector<std::string> args;
    std::string script;
    Caller caller;
    std::string said; // part of the message on stderr
};

class HelperRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HelperRefuses, WithStatus125AndRunsNothing) {
    const RefusalCase& c = GetParam();
    // Root can play any caller. Any other user can play just itself, so rows with a different
    // caller are skipped then.
    if (::geteuid() != 0 && (c.caller.real != ::getuid() || c.caller.effective != ::geteuid()))
        SKIP_OUTSIDE_CI("changing users needs root");
    TempDir dir;
    const std::string marker = dir.file("ran");
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
        if (arg == "MARK")
            arg = "touch '" + marker + "'";

    // The script tries to make the marker too. Whether the helper ran its arguments or its input
    // as shell text, the file would give it away.
    const HelperRun run = RunHelper(dir, args, "touch '" + marker + "'\n" + c.script, c.caller);
    EXPECT_EQ(run.status, 125) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(marker));
}

// Must stay above kNotRoot, which reads it: variables like these are initialized in the order they
// are defined within a file.
const uid_t kSelf = ::geteuid();
// Anyone but root: this user, or nobody when the tests run as root.
const uid_t kNotRoot = kSelf == 0 ? kNobody : kSelf;

// The first three rows run as the tester, root or not, and expect the message about standard
// input, so the helper has to check its arguments before its caller. SetUidRootWithoutPkexec has
// root as effective user but nobody as real user and no PKEXEC_UID. The NUL script needs its
// length of 3, as a plain literal would end after the "x".
INSTANTIATE_TEST_SUITE_P(
    Helper, HelperRefuses,
    ::testing::Values(
        RefusalCase{"ScriptAfterDashC", {"-c", "MARK"}, "", {kSelf, kSelf, true}, "standard input"},
        RefusalCase{"ScriptAsItsArgument", {"MARK"}, "", {kSelf, kSelf, true}, "standard input"},
        RefusalCase{"HelpWithMore", {"--help", "MARK"}, "", {kSelf, kSelf, true}, "standard input"},
        RefusalCase{"NotRoot", {}, "", {kNotRoot, kNotRoot, true}, "pkexec"},
        RefusalCase{"SetUidRootWithoutPkexec", {}, "", {kNobody, 0, false}, "pkexec"},
        RefusalCase{"NulInTheScript", {}, std::string("x\0y", 3), {0, 0, true}, "NUL"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Blanks and a line break count as no plan. This cannot be a row of the table above, because that
// test puts a touch line before each script.
TEST(Helper, RefusesAnEmptyPlan) {
    if (::geteuid() != 0)
        SKIP_OUTSIDE_CI("only root gets as far as reading the plan");
    TempDir dir;
    const HelperRun run = RunHelper(dir, {}, " \n", {0, 0, true});
    EXPECT_EQ(run.status, 125);
    EXPECT_NE(run.err.find("no plan"), std::string::npos) << run.err;
}

// A system folder that the helper accepts as a target. The rows below change one thing at a time
// around it.
const std::string kVst = "/Library/Audio/Plug-Ins/VST";
constexpr uid_t kUser = 1000;

// The rows' functions get just the test folder's path and not the fixture. Taking both paths from
// here and from StagingIn keeps them in step with what SetUp builds.
std::string RootIn(const std::string& dir) {
    return dir + "/root";
}
std::string StagingIn(const std::string& dir) {
    return dir + "/home/Music/Pelorin4/Installer";
}
// A plan is a line with the format's name and number, the root, the staging folder and the step,
// with tabs between a line's fields. A place step names the archive, the bundle's path inside it
// and the target folder, as kPlaceVst does; a remove step names the bundle and the folder.
std::string PlanText(const std::string& root, const std::string& staging, const std::string& step) {
    return "pelorin-install-plan 1\nroot\t" + root + "\nstaging\t" + staging + "\n" + step + "\n";
}
const std::string kPlaceVst = "place\tpl4_plugins.zip\tpl4_plugins/Pelorin4.vst\t" + kVst;
// lchown changes a link itself and not what it points to. The ASSERT needs a function returning
// void and leaves just this one, so a caller goes on after a failure.
void Give(const std::string& path, uid_t uid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

// What the helper is handed under pkexec for user 1000: the user's staging
// folder holding the plug-in archive, both the user's, and a scratch system
// root holding an old VST.
class HelperPlan : public ::testing::Test {
  protected:
    // The check for root comes first because Give could not hand files to another user without it.
    // The archive must be written before it can be given away.
    void SetUp() override {
        if (::geteuid() != 0)
            SKIP_OUTSIDE_CI("the helper carries out plans only as root");
        fs::create_directories(RootIn(dir.path()) + kVst);
        fs::create_directories(staging());
        // "old" and the archive's "new" tell the outcome apart: vst() returns "old" as long as no
        // step has touched the bundle.
        writeFile(RootIn(dir.path()) + kVst + "/Pelorin4.vst/Contents/MacOS/Pelorin4", "old");
        WriteZip(archive(), ZipPluginArchive([](const std::string&) { return "new"; }));
        Give(staging(), kUser);
        Give(archive(), kUser);
    }
    std::string staging() const { return StagingIn(dir.path()); }
    std::string archive() const { return staging() + "/pl4_plugins.zip"; }
    std::string vst() const {
        return readFile(RootIn(dir.path()) + kVst + "/Pelorin4.vst/Contents/MacOS/Pelorin4");
    }

    TempDir dir;
};

struct PlanRefusal {
    std::string name;
    // Called after SetUp, so it can change the finished folders before it returns the text for the
    // helper's standard input.
    std::function<std::string(const std::string& dir)> plan; // arranges the test's folder
    std::string said;
};

// HelperPlan is already a Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in Test a second time.
class HelperRefusesPlans : public HelperPlan, public ::testing::WithParamInterface<PlanRefusal> {};

TEST_P(HelperRefusesPlans, WithStatus125AndTouchesNothing) {
    const std::string marker = dir.file("ran");
    const std::string text = GetParam().plan(dir.path());
    // Root started through pkexec for the user who owns the staging folder: the caller is in
    // order, so the refusal has to come from the plan.
    const HelperRun run = RunHelper(dir, {}, text, {0, 0, true, kUser});
    EXPECT_EQ(run.status, 125) << run.err;
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
    // The marker shows whether a plan was run as shell text, the old VST whether the scratch root
    // was changed.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(vst(), "old");
}

// Most rows name the root "/", because under pkexec any other is refused with "must be /", as the
// last row checks. Such a plan would act on the machine that runs the test if the helper took it,
// so a new row should name a target that can be spared.
INSTANTIATE_TEST_SUITE_P(
    Helper, HelperRefusesPlans,
    ::testing::Values(
        PlanRefusal{
            "ShellLine",
            [](const std::string& d) { return "touch '" + d + "/ran'; rm -rf '" + d + "/root'\n"; },
            "not an install plan"},
        PlanRefusal{"FolderOutsideTheList",
                    [](const std::string& d) {
                        return PlanText("/", StagingIn(d), "remove\tPelorin4.vst\t/usr/lib");
                    },
                    "not a system plug-in or applications folder"},
        // The manager's own run may update it where it runs from; the
        // helper keeps to the system folders.
        PlanRefusal{"ManagerUpdateWhereItRuns",
                    [](const std::string& d) {
                        writeFile(d + "/opt/Pelorin4Manager.app/pelorin-manager", "old");
                        WriteZip(StagingIn(d) + "/pl4_man.zip",
                                 ZipBundle("Pelorin4Manager.app", "Pelorin4Manager", "new"));
                        // The archive goes to the calling user, so that its owner is no reason to
                        // refuse and the target folder is the one thing wrong.
                        Give(StagingIn(d) + "/pl4_man.zip", kUser);
                        return PlanText("/", StagingIn(d),
                                        "place\tpl4_man.zip\tPelorin4Manager.app\t" + d + "/opt");
                    },
                    "not a system plug-in or applications folder"},
        PlanRefusal{"BundleWithSlash",
                    [](const std::string& d) {
                        return PlanText("/", StagingIn(d), "remove\tx/Pelorin4.vst\t" + kVst);
                    },
                    "bundle name"},
        PlanRefusal{"BundleClimbing",
                    [](const std::string& d) {
                        // The last part, Pelorin4.vst, is a proper bundle name. What must be
                        // refused is the "..", which leads back out of pl4_plugins.
                        return PlanText("/", StagingIn(d),
                                        "place\tpl4_plugins.zip\tpl4_plugins/../Pelorin4.vst\t" +
                                            kVst);
                    },
                    "inside the archive"},
        PlanRefusal{"ArchiveOutsideTheCallersStaging",
                    [](const std::string& d) {
                        fs::create_directories(d + "/other");
                        fs::copy_file(StagingIn(d) + "/pl4_plugins.zip",
                                      d + "/other/pl4_plugins.zip");
                        // Just the archive is given to the user. The folder "other" was made by
                        // root and stays root's, and that is what the message is about.
                        Give(d + "/other/pl4_plugins.zip", kUser);
                        return PlanText("/", d + "/other", kPlaceVst);
                    },
                    "does not belong to user 1000"},
        PlanRefusal{"ArchiveOfAnotherUser",
                    [](const std::string& d) {
                        // The staging folder still belongs to user 1000, so the helper gets as far
                        // as the archive and must name it.
                        Give(StagingIn(d) + "/pl4_plugins.zip", 0);
                        return PlanText("/", StagingIn(d), kPlaceVst);
                    },
                    "the archive pl4_plugins.zip does not belong to user 1000"},
        PlanRefusal{"StagingThroughALink",
                    [](const std::string& d) {
                        // The rename frees the name "home" for the link. The path still leads to
                        // the same folder and archive with the right owner, so the link on the way
                        // is the one reason left to refuse.
                        fs::rename(d + "/home", d + "/real-home");
                        fs::create_directory_symlink(d + "/real-home", d + "/home");
                        return PlanText("/", StagingIn(d), kPlaceVst);
                    },
                    "goes through the link home"},
        PlanRefusal{
            "ScratchRootUnderPkexec",
            [](const std::string& d) { return PlanText(RootIn(d), StagingIn(d), kPlaceVst); },
            "must be /"}),
    [](const ::testing::TestParamInfo<PlanRefusal>& info) { return info.param.name; });

// Root by hand (no PKEXEC_UID) may name a scratch root: the archive's 0777
// and set-id modes and the user's ownership do not come along.
TEST_F(HelperPlan, StartedByRootPlacesRootOwnedBundlesWithPlainModes) {
    // Replaces the archive that SetUp made. It has no entries for Contents or Contents/MacOS, so
    // the helper has to make those folders by itself.
    WriteZip(archive(), {ZipFolder("pl4_plugins/Pelorin4.vst/"),
                         ZipFile("pl4_plugins/Pelorin4.vst/Contents/MacOS/Pelorin4", "new", 04777),
                         ZipFile("pl4_plugins/Pelorin4.vst/Contents/Info.plist", "p", 0666)});
    // No PKEXEC_UID names a user in this run, so the staging folder and the archive are handed to
    // root, who starts the helper.
    Give(staging(), 0);
    Give(archive(), 0);
    const HelperRun run =
        RunHelper(dir, {}, PlanText(RootIn(dir.path()), staging(), kPlaceVst), {0, 0, false});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(vst(), "new");
    const std::string bundle = RootIn(dir.path()) + kVst + "/Pelorin4.vst";
    // The program goes from 04777 to 0755 and the list from 0666 to 0644: the set-uid bit and the
    // write permission for others are dropped, while the right to execute stays.
    for (const auto& [path, mode] :
         std::vector<std::pair<std::string, unsigned>>{{bundle, 0755},
                                                       {bundle + "/Contents", 0755},
                                                       {bundle + "/Contents/MacOS/Pelorin4", 0755},
                                                       {bundle + "/Contents/Info.plist", 0644}}) {
        // lstat looks at the entry itself, so a link in place of a file would not pass on the
        // strength of its target.
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        // The mask 07777 keeps the set-id and sticky bits in the comparison and drops the file
        // type; with 0777 a leftover set-uid bit would go unnoticed.
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_gid, 0u) << path;
    }
    // Nothing may be left beside the bundle, neither a half-placed copy nor the old one under
    // another name.
    EXPECT_EQ(NamesIn(RootIn(dir.path()) + kVst), std::vector<std::string>{"Pelorin4.vst"});
}

} // namespace
