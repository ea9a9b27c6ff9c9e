/*
 * Runs small AppleScript texts through an interpreter for the subset that installs need, and
 * checks the results on disk, in messages or in a recording. Scripts are first compiled as a
 * whole, then run line by line, with lines ended by carriage returns. Plain shell lines go to
 * /bin/sh, while lines with administrator privileges are checked as install steps and may pass
 * through an elevator, played here by a small shell script. Marker files made by touch show which
 * lines ran. Other tests cover the choice of elevator and helper and the conversion between slash
 * and colon paths.
 */
#include "install/elevated/AppleScriptInterpreter.h"
#include "install/elevated/ElevatedScript.h"
#include "install/elevated/HfsPath.h"
#include "install/elevated/ShellLine.h"

#include "ParamName.h"
#include "TempDir.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pelorin::base;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch folder with an existing music folder inside, so scripts and fake
// programs work on paths of their own.
class AppleScriptInterpreterTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(music()); }
    std::string music() const { return dir.file("home/Music"); }
    // A line that records that the script ran: `do shell script "touch '<marker>'"`.
    std::string touchLine(const std::string& name) const {
        return "do shell script \"touch '" + dir.file(name) + "'\"";
    }
    // An elevator that records its arguments, then runs them or refuses.
    std::string fakeElevator(bool grants) const {
        // The script writes its arguments one per line to elevator-args, so that file's absence
        // shows it was never started. When it grants, it becomes the command it was given. When it
        // refuses, it exits with 126, which the interpreter has to report as a failed
        // authentication.
        const std::string path = dir.file("elevator");
        writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("elevator-args") + "'\n" +
                            (grants ? "exec \"$@\"\n" : "exit 126\n"));
        // Without the execute permission the script could not be started at all.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    TempDir dir;
};

// "x" inside terms - 1 parentheses: `terms` terms, one inside the other.
std::string NestedTerms(int terms) {
    // The literal counts as a term itself, so 3 gives (("x")) with two pairs of parentheses.
    return std::string(terms - 1, '(') + "\"x\"" + std::string(terms - 1, ')');
}

struct BrokenCase {
    std::string name;
    std::string line;
};

class ScriptsThatDoNotCompile : public AppleScriptInterpreterTest,
                                public ::testing::WithParamInterface<BrokenCase> {};

// The marker line comes first and is valid by itself. That it leaves no file proves the whole text
// is compiled before the first statement runs, so a mistake at the end cannot leave an install
// half done.
TEST_P(ScriptsThatDoNotCompile, FailAsAWholeAndRunNothing) {
    AppleScriptInterpreter interpreter(music(), "");
    const Status status = interpreter.run(touchLine("ran") + "\r" + GetParam().line + "\r");
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("does not compile"), std::string::npos) << status.message();
    EXPECT_FALSE(fs::exists(dir.file("ran")));
}

// Some rows are valid statements in the wrong place: "open file" counts only inside a Finder
// block, and "end tell" needs a block to close. Others break a limit of the subset itself, such as
// a comment, a different application or a nesting of 65 terms. A single backslash escape that is
// not known spoils the literal it stands in.
INSTANTIATE_TEST_SUITE_P(
    Subset, ScriptsThatDoNotCompile,
    ::testing::Values(
        BrokenCase{"ShellScriptWithoutCommand", "do shell script  with administrator privileges"},
        BrokenCase{"UnknownStatement", R"(display dialog "hi")"},
        BrokenCase{"UnclosedLiteral", R"(set a to "abc)"},
        BrokenCase{"UnknownEscape", R"(set a to "a\qb")"},
        BrokenCase{"OpenFileOutsideFinder", R"(open file "Macintosh HD:x.zip")"},
        BrokenCase{"OtherApplication", "tell application \"System Events\"\rend tell"},
        BrokenCase{"TellWithoutEnd", R"(tell application "Finder")"},
        BrokenCase{"EndWithoutTell", "end tell"}, BrokenCase{"SetWithoutTo", R"(set a "x")"},
        BrokenCase{"WordsAfterTheStatement", R"(set a to "x" "y")"},
        BrokenCase{"UnclosedParenthesis", R"(set a to ("x" & "y")"},
        BrokenCase{"ReservedWordAsVariable", R"(set file to "x")"},
        BrokenCase{"DanglingAmpersand", R"(set a to "x" &)"}, BrokenCase{"Comment", "-- a note"},
        BrokenCase{"NestedTooDeep",
                   "set a to " + std::string(100, '(') + "\"x\"" + std::string(100, ')')},
        BrokenCase{"NestedOnePastTheLimit", "set a to " + NestedTerms(65)}),
    RowNames([](const BrokenCase& c) { return c.name; }));

// The deepest nesting the parser takes; the row above shows one more refused.
TEST_F(AppleScriptInterpreterTest, SixtyFourTermsOneInsideAnotherStillCompileAndRun) {
    // 64 terms are 63 pairs of parentheses around the literal. Together with the row of 65 this
    // fixes the limit from both sides, so both change if the limit does.
    AppleScriptInterpreter interpreter(music(), "");
    const Status status =
        interpreter.run("set a to " + NestedTerms(64) + "\r" + touchLine("ran") + "\r");
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_TRUE(fs::exists(dir.file("ran")));
}

struct WordCase {
    std::string name;
    std::string value;
};

class PathValues : public AppleScriptInterpreterTest,
                   public ::testing::WithParamInterface<WordCase> {};

// The assignment lines of the elevated scripts hand the shell each path as one
// word, unchanged, whatever it holds.
TEST_P(PathValues, ReachTheShellAsOneUnchangedWord) {
    // The output path holds a space and both kinds of quotes, so the target of the redirection has
    // to survive the same quoting as the value.
    const std::string out = dir.file("out dir/it's \"out\".txt");
    fs::create_directories(fs::path(out).parent_path());
    AppleScriptInterpreter interpreter(music(), "");
    // The space before the first carriage return is deliberate input: blanks at the end of a line
    // must not count as extra words.
    const std::string script = PathAssignment("p", GetParam().value) + " \r" +
                               PathAssignment("out", out) + "\r" +
                               "do shell script \"printf '%s|' \" & p & \" > \" & out\r";
    const Status status = interpreter.run(script);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(readFile(out), GetParam().value + "|");
    EXPECT_FALSE(fs::exists(dir.file("pwned")));
}

// A value passes two layers of quoting, first the AppleScript literal and then the shell word.
// Backslashes and double quotes matter to the first, single quotes, dollar signs and backticks to
// the second, and the carriage return would end the script line if it went in unescaped.
INSTANTIATE_TEST_SUITE_P(Subset, PathValues,
                         ::testing::Values(WordCase{"Plain", "/Users/ann/Music"},
                                           WordCase{"Spaces", "/Users/ann smith/My  Music"},
                                           WordCase{"SingleQuote", "/Users/o'hara/it's"},
                                           WordCase{"DoubleQuote", "/Users/say \"hi\""},
                                           WordCase{"Backslash", "/Users/back\\slash\\"},
                                           WordCase{"AllQuotesTogether", "/a'\"\\'' \"\\\\\"'"},
                                           WordCase{"CommandSubstitution",
                                                    "/x/$(touch pwned)`touch pwned`;&|*"},
                                           WordCase{"LineBreakAndTab", "/x/a\rb\nc\td"}),
                         RowNames([](const WordCase& c) { return c.name; }));

// The music folder as text ends in a colon, so the relative colon path can be joined to it
// directly. Opening the archive unpacks it into the folder it lies in. The capital TELL shows that
// keywords match in either case.
TEST_F(AppleScriptInterpreterTest, FinderOpensTheArchiveNamedByTheMusicFolderPathBesideItself) {
    const std::string installer = music() + "/Pelorin4/Installer";
    fs::create_directories(installer);
    WriteZip(installer + "/pl4_aps.zip", ZipBundle("Pelorin4.app", "Pelorin4", "app"));
    AppleScriptInterpreter interpreter(music(), "");
    const Status status = interpreter.run(
        "set zipfileA to (path to music folder as text) & \"Pelorin4:Installer:pl4_aps.zip\"\r"
        "TELL application \"Finder\"\r"
        "  open file zipfileA\r"
        "end tell\r");
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(readFile(installer + "/Pelorin4.app/Contents/MacOS/Pelorin4"), "app");
}

// Nothing is rolled back: the first marker remains after the second line fails, and the third line
// is not reached.
TEST_F(AppleScriptInterpreterTest, AFailingStatementEndsTheRunAndWhatRanBeforeStaysDone) {
    AppleScriptInterpreter interpreter(music(), "");
    const Status status = interpreter.run(touchLine("first") + "\rdo shell script \"exit 3\"\r" +
                                          touchLine("third") + "\r");
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("exit status 3"), std::string::npos) << status.message();
    EXPECT_TRUE(fs::exists(dir.file("first")));
    EXPECT_FALSE(fs::exists(dir.file("third")));

    // An undefined variable is found only when the line runs, as is an archive that does not
    // exist. Both scripts go to the interpreter whose last run failed, which still accepts new
    // ones.
    EXPECT_FALSE(interpreter.run("set a to b\r").ok()) << "an undefined variable fails the run";
    EXPECT_FALSE(interpreter
                     .run("tell application \"Finder\"\ropen file \"Macintosh HD:no.zip\"\r"
                          "end tell\r")
                     .ok());
}

// A line with administrator privileges that is not an install step (any
// other command) fails the run before the elevator is started.
TEST_F(AppleScriptInterpreterTest, AnElevatedLineThatIsNoInstallStepIsRefusedBeforeTheElevator) {
    AppleScriptInterpreter interpreter(music(), Elevator{fakeElevator(true), "/opt/helper"});
    const Status status = interpreter.run(touchLine("plain") + "\r" + touchLine("elevated") +
                                          " with administrator privileges\r");
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("line 2: not an install step: the command touch"),
              std::string::npos)
        << status.message();
    EXPECT_TRUE(fs::exists(dir.file("plain"))) << "a line without privileges runs with /bin/sh";
    EXPECT_FALSE(fs::exists(dir.file("elevated")));
    EXPECT_FALSE(fs::exists(dir.file("elevator-args")));
}

// The AAX removal's line, in a system root of the test's own.
std::string RemovalLine(const std::string& root) {
    return "do shell script \"rm -R '" + root +
           "/Library/Application Support/Avid/Audio/Plug-Ins/Pelorin4.aaxplugin'\" with "
           "administrator privileges";
}

// The line is a valid install step here, so the elevator does start. Its refusal has to fail the
// run and leave the bundle where it is.
TEST_F(AppleScriptInterpreterTest, ARefusedAuthenticationIsAFailedRun) {
    const std::string bundle =
        dir.file("root/Library/Application Support/Avid/Audio/Plug-Ins/Pelorin4.aaxplugin");
    fs::create_directories(bundle);
    AppleScriptInterpreter interpreter(music(), Elevator{fakeElevator(false), "/opt/helper"});
    const Status status = interpreter.run(RemovalLine(dir.file("root")));
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("authentication"), std::string::npos) << status.message();
    EXPECT_TRUE(fs::exists(bundle));
}

// The folder a Linux manager runs from takes its bundle only where no
// password is asked for: the helper's plan cannot name it.
TEST_F(AppleScriptInterpreterTest, TheManagersOwnFolderCountsOnlyWithoutAnElevator) {
    const std::string opt = dir.file("opt");
    fs::create_directories(opt + "/Pelorin4Manager.app");
    fs::create_directories(music() + "/Pelorin4/Installer");
    const ExtraFolder extra{opt, "Pelorin4Manager.app"};
    const std::string line =
        "do shell script \"rm -R '" + opt + "/Pelorin4Manager.app'\" with administrator privileges";

    // With an elevator the extra folder does not help: the line is refused before the elevator
    // starts, so there is no argument file and the bundle stays.
    AppleScriptInterpreter elevated(music(), Elevator{fakeElevator(true), "/opt/helper"});
    const Status refused = elevated.run(line, extra);
    EXPECT_NE(refused.message().find("not a system plug-in or applications folder"),
              std::string::npos)
        << refused.message();
    EXPECT_FALSE(fs::exists(dir.file("elevator-args")));
    EXPECT_TRUE(fs::exists(opt + "/Pelorin4Manager.app"));

    // An Elevator without a program runs the privileged line directly, and here the extra folder
    // makes the same line acceptable.
    AppleScriptInterpreter own(music(), Elevator{});
    const Status ran = own.run(line, extra);
    ASSERT_TRUE(ran.ok()) << ran.message();
    EXPECT_FALSE(fs::exists(opt + "/Pelorin4Manager.app"));
}

struct ElevationCase {
    std::string name;
    std::string systemRoot;
    bool root;
    std::string program;
};

class ElevationPrograms : public ::testing::TestWithParam<ElevationCase> {};

// Two conditions have to hold together before pkexec is chosen: the real system folders are the
// target and the process is not root. Each of the other two rows breaks one of them and gets no
// program.
TEST_P(ElevationPrograms, AskForAPasswordOnlyForTheRealSystemFoldersAndNotAsRoot) {
    EXPECT_EQ(ElevationProgram(GetParam().systemRoot, GetParam().root), GetParam().program);
}

INSTANTIATE_TEST_SUITE_P(Subset, ElevationPrograms,
                         ::testing::Values(ElevationCase{"User", "", false, "pkexec"},
                                           ElevationCase{"Root", "", true, ""},
                                           ElevationCase{"ScratchTree", "/tmp/root", false, ""}),
                         RowNames([](const ElevationCase& c) { return c.name; }));

// expected holds the program that asks for the password and the helper it starts, in that order.
struct ElevatorCase {
    std::string name;
    std::string systemRoot;
    bool root;
    std::string installedHelper;
    Elevator expected;
};

class Elevators : public ::testing::TestWithParam<ElevatorCase> {};

// The fields are compared one at a time, so a failure shows which half of the choice is wrong.
TEST_P(Elevators, GoThroughTheInstalledHelperWhenThereIsOne) {
    const Elevator chosen =
        ChooseElevator(GetParam().systemRoot, GetParam().root, GetParam().installedHelper);
    EXPECT_EQ(chosen.program, GetParam().expected.program);
    EXPECT_EQ(chosen.helper, GetParam().expected.helper);
}

const char* const kHelper = "/usr/libexec/pelorin-manager/pelorin-install-helper";

// The helper is kept only along with pkexec. As root, or in a scratch tree, both parts come back
// empty even though a helper was offered. A build folder has no helper, yet pkexec is still used,
// without one.
INSTANTIATE_TEST_SUITE_P(
    Subset, Elevators,
    ::testing::Values(ElevatorCase{"InstalledUser", "", false, kHelper, {"pkexec", kHelper}},
                      ElevatorCase{"BuildFolderUser", "", false, "", {"pkexec", ""}},
                      ElevatorCase{"InstalledRoot", "", true, kHelper, {"", ""}},
                      ElevatorCase{"ScratchTree", "/tmp/root", false, kHelper, {"", ""}}),
    RowNames([](const ElevatorCase& c) { return c.name; }));

// The plan travels on standard input, so the command line holds nothing but the helper's path. The
// single line is split into the root, the folder below that root and the bundle's name, with tabs
// between the fields: a path under dir.file("root") yields that root and the folder
// "/Library/Application Support/Avid/Audio/Plug-Ins". The staging folder follows from the music
// folder.
TEST_F(AppleScriptInterpreterTest, TheHelperGetsThePlanOnItsInputAndNothingOnItsCommandLine) {
    const std::string elevator = dir.file("elevator");
    // Records its arguments and its input.
    writeFile(elevator, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("elevator-args") +
                            "'\ncat > '" + dir.file("helper-input") + "'\n");
    // The script ends with the status of cat, which is 0, so the run counts as done although no
    // bundle exists and nothing is removed. Success is the elevator's exit status.
    fs::permissions(elevator, fs::perms::owner_all);
    AppleScriptInterpreter interpreter(music(), Elevator{elevator, "/opt/helper"});

    ASSERT_TRUE(interpreter.run(RemovalLine(dir.file("root"))).ok());
    EXPECT_EQ(readFile(dir.file("elevator-args")), "/opt/helper\n");
    EXPECT_EQ(readFile(dir.file("helper-input")),
              "pelorin-install-plan 1\nroot\t" + dir.file("root") + "\nstaging\t" + music() +
                  "/Pelorin4/Installer\nremove\tPelorin4.aaxplugin\t"
                  "/Library/Application Support/Avid/Audio/Plug-Ins\n");
}

// The folder is the same throughout while the helper goes from absent to present to executable,
// and only the last state counts as installed.
TEST(InstalledHelper, IsFoundBesideAnInstalledProgramAsAPlainAbsolutePathAndNotElsewhere) {
    TempDir dir;
    const std::string bin = dir.file("usr/bin");
    fs::create_directories(bin);
    EXPECT_EQ(InstalledHelper(bin), "") << "a build folder has no helper";

    // The helper does not exist yet, so the plain canonical call would throw. The weak form
    // resolves what exists and tidies the rest, which gives the exact text that InstalledHelper
    // must return later.
    const fs::path helper = fs::weakly_canonical(fs::path(bin) / HelperFromProgramFolder);
    writeFile(helper.string(), "#!/bin/sh\n");
    EXPECT_EQ(InstalledHelper(bin), "") << "not executable";
    fs::permissions(helper, fs::perms::owner_all);
    EXPECT_EQ(InstalledHelper(bin), helper.string());
    // The path reaches another program, so it has to be free of steps to a parent folder.
    EXPECT_EQ(helper.string().find(".."), std::string::npos);
    EXPECT_EQ(InstalledHelper(""), "");
    EXPECT_EQ(InstalledHelper("usr/bin"), "") << "never relative to the working folder";
}

// Slash and colon trade places inside names too: the folder "a:b" becomes "a/b" and turns back
// again. The flag asks for the closing colon of a folder; without it a slash at the end is
// dropped. "Macintosh HD" stands for the root.
TEST(HfsPath, PosixAndColonPathsConvertBothWaysWithTheirSeparatorsSwapped) {
    EXPECT_EQ(PosixToHfs("/home/ann/Music", true), "Macintosh HD:home:ann:Music:");
    EXPECT_EQ(PosixToHfs("/home/a:b/x/", false), "Macintosh HD:home:a/b:x");
    EXPECT_EQ(HfsToPosix("Macintosh HD:home:a/b:Music:x y.zip").value(), "/home/a:b/Music/x y.zip");
    EXPECT_EQ(HfsToPosix("Macintosh HD:home:ann:Music:").value(), "/home/ann/Music");
    // These are refused for another disk, an empty name between two colons, a step to the parent
    // folder, a disk name that only begins like the right one, and a missing disk name.
    for (const char* refused : {"Other Disk:x.zip", "Macintosh HD:a::b.zip", "Macintosh HD:a:..:b",
                                "Macintosh HDx:a", "home:ann"})
        EXPECT_FALSE(HfsToPosix(refused).ok()) << refused;
}

} // namespace

// A recording takes the place of the real actions, so parsing, variables and path conversion still
// work while the disk stays untouched. The privileged touch is recorded without complaint: the
// check for install steps belongs to the actions that really run, not to the interpreter's own
// reading of the script.
TEST_F(AppleScriptInterpreterTest, ADryRunRecordsTheActionsInOrderAndRunsNone) {
    // The interpreter writes into this object, so it is declared first and read after the run.
    RecordingScriptActions actions;
    AppleScriptInterpreter interpreter(music(), actions);
    const Status status = interpreter.run(
        "set zipfileA to (path to music folder as text) & \"Pelorin4:Installer:pl4_aps.zip\"\r"
        "tell application \"Finder\"\r"
        "  open file zipfileA\r"
        "end tell\r" +
        touchLine("plain") + "\r" + touchLine("elevated") + " with administrator privileges\r");
    ASSERT_TRUE(status.ok()) << status.message();

    using Kind = RecordingScriptActions::Action::Kind;
    const auto& done = actions.actions();
    // Stops here if the count is wrong, since the indexes below would reach past the end.
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0].kind, Kind::OpenFile);
    // The archive was never created. Its colon path is converted to a slash path before it is
    // handed over, and that alone is recorded.
    EXPECT_EQ(done[0].text, music() + "/Pelorin4/Installer/pl4_aps.zip");
    EXPECT_EQ(done[1].kind, Kind::DoShellScript);
    EXPECT_EQ(done[1].text, "touch '" + dir.file("plain") + "'");
    EXPECT_FALSE(done[1].administratorPrivileges);
    EXPECT_TRUE(done[2].administratorPrivileges);
    EXPECT_FALSE(fs::exists(dir.file("plain")));
    EXPECT_FALSE(fs::exists(dir.file("elevated")));
}

// Joining a text to itself doubles it: a few lines would ask for gigabytes.
TEST_F(AppleScriptInterpreterTest, TextsThatGrowWithoutBoundFailTheRunAndItStopsThere) {
    // Each line makes the text four times as long. Eight lines turn 8 bytes into 524,288, and the
    // ninth would make 2,097,152, past the limit of 1,048,576, so the run ends long before the
    // twentieth.
    std::string doubling = "set a to \"xxxxxxxx\"\r";
    for (int i = 0; i < 20; ++i)
        doubling += "set a to a & a & a & a\r";
    std::string copying = "set a to \"xxxxxxxx\"\r";
    // Eight rounds stop at 524,288 bytes, below the limit for a single text, so that only the
    // limit on all variables together can fail this script.
    for (int i = 0; i < 8; ++i)
        copying += "set a to a & a & a & a\r";
    // With a itself, twelve copies would come to 13 times 524,288, or 6,815,744 bytes, well past
    // 4,194,304.
    for (int i = 0; i < 12; ++i)
        copying += "set b" + std::to_string(i) + " to a\r";

    const std::pair<std::string, std::string> cases[] = {
        {doubling, "a text grows past 1048576 bytes"},
        {copying, "the variables grow past 4194304 bytes"}};
    for (const auto& [script, why] : cases) {
        // Each script gets a fresh interpreter, so no variables carry over into the second total.
        AppleScriptInterpreter interpreter(music(), "");
        const Status status = interpreter.run(script + touchLine("ran") + "\r");
        EXPECT_FALSE(status.ok());
        EXPECT_NE(status.message().find(why), std::string::npos) << status.message();
        // The marker line is the last one, so a missing file shows that nothing ran after the
        // limit was hit.
        EXPECT_FALSE(fs::exists(dir.file("ran")));
    }
}
