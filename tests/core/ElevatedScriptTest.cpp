/*
 * Checks the text of the AppleScripts for the plug-in install, the manager update and the AAX
 * removal, without running them. The builders see a made-up file system: the fixture answers their
 * questions from a set of existing paths and records the removals they ask for, while log lines go
 * to a real log in a scratch folder. Tests compare whole scripts or their last lines, the merged
 * order of log lines and removals, and whether ParseAppleScript accepts the result. Spaces count,
 * as the comparisons are exact.
 */
#include "install/elevated/ElevatedScript.h"
#include "install/elevated/AppleScriptParser.h"

#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::install;

namespace {

// Script lines, each ended by CR as the scripts write them.
std::string Lines(const std::vector<std::string>& lines) {
    // The last line gets its CR too, which fits the install and update scripts. The AAX removal
    // script ends without one and is therefore compared as a plain string.
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r";
    return out;
}

// A script builder's surroundings over a made-up file system: the folders
// that exist, and a record of the log lines and removals in their order.
class ElevatedScriptTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(log.open(dir.file("log.txt"))); }

    // The first callback answers whether a path exists, the second removes one. Both capture the
    // fixture by pointer, so the returned value must not be used after the test has ended.
    ScriptSurroundings surroundings() {
        return {[this](const std::string& path) {
                    asked.push_back(path);
                    return existing.count(path) > 0;
                },
                [this](const std::string& path) {
                    // The number of lines logged so far marks the place of the removal: one that
                    // happens after the first log line is stored with 1.
                    removals.emplace_back(log.LogLines().size(), path);
                    // Keeps the made-up file system consistent, so a later question about this
                    // path is answered with no.
                    existing.erase(path);
                }};
    }

    // Log lines with the removals ("REMOVE <path>") at the place they happened.
    std::vector<std::string> events() const {
        // Merges the two records. With lines A and B and a removal stored at 1, the result is A,
        // REMOVE, B. The log only grows, so the removals are already sorted by their position and
        // one index is enough.
        std::vector<std::string> lines = log.LogLines();
        std::vector<std::string> out;
        std::size_t next = 0;
        // Runs one step past the last line so that removals made after it are not lost.
        for (std::size_t i = 0; i <= lines.size(); ++i) {
            for (; next < removals.size() && removals[next].first == i; ++next)
                out.push_back("REMOVE " + removals[next].second);
            if (i < lines.size())
                out.push_back(lines[i]);
        }
        return out;
    }

    TempDir dir;
    Log log;
    // With an empty system root the paths are those of a real Mac. That does no harm, because the
    // scripts built from them are only compared and parsed.
    Folders folders = MakeFolders("/Users/ann", "");
    std::set<std::string> existing;
    // Paths the builder asked about, in order, kept so that a test can check where it looks.
    std::vector<std::string> asked;
    std::vector<std::pair<std::size_t, std::string>> removals;
};

// These must match what MakeFolders yields for the home /Users/ann and an empty system root. If
// they differ, the builder finds nothing in the made-up file system.
const std::string kAax = "/Library/Application Support/Avid/Audio/Plug-Ins";
const std::string kVst = "/Library/Audio/Plug-Ins/VST";
const std::string kAu = "/Library/Audio/Plug-Ins/Components";
const std::string kUserVstBundle = "/Users/ann/Library/Audio/Plug-Ins/VST/Pelorin4.vst";
const std::string kUserAuBundle = "/Users/ann/Library/Audio/Plug-Ins/Components/Pelorin4.component";

} // namespace

// The command line is AppleScript source, not shell text. The first call opens a string literal,
// and the fragment closes it with its own quote before naming a variable. A later call joins on
// with an ampersand and a new literal that starts with a semicolon, so each fragment has to begin
// inside a literal and end outside one.
TEST_F(ElevatedScriptTest, AddShellCommandOpensALiteralFirstAndJoinsTheRestWithSemicolons) {
    std::string commandLine;
    AddShellCommand(commandLine, log, "SHELL: first", "rm -rf \" &  aaxf");
    EXPECT_EQ(commandLine, " \" rm -rf \" &  aaxf");
    AddShellCommand(commandLine, log, "SHELL: second", "mv -f \" & ufAAX & \" \" & aax");
    EXPECT_EQ(commandLine, " \" rm -rf \" &  aaxf & \"; mv -f \" & ufAAX & \" \" & aax");
    EXPECT_EQ(log.LogLines(), (std::vector<std::string>{"SHELL: first", "SHELL: second"}));
}

TEST_F(ElevatedScriptTest, BothArchivesIntoPresentSystemFoldersGiveTheFullScript) {
    // Only the folders exist, not the bundles in them, so the script moves the new ones in without
    // removing anything first.
    existing = {kAax, kVst, kAu};
    const std::string script =
        BuildPluginInstallScript(folders, {true, true, {}}, log, surroundings());
    // The archive paths use colons because "path to music folder as text" gives a colon-separated
    // path, while the shell variables hold slash paths already wrapped in single quotes. The paths
    // of old bundles, such as aaxf, are assigned even though no command uses them here.
    EXPECT_EQ(
        script,
        Lines({
            R"(set zipfileP to (path to music folder as text) & "Pelorin4:Installer:pl4_plugins.zip")",
            R"(set ufAAX to "'/Users/ann/Music/Pelorin4/Installer/pl4_plugins/Pelorin4.aaxplugin'" )",
            R"(set aax to "'/Library/Application Support/Avid/Audio/Plug-Ins'")",
            R"(set aaxf to "'/Library/Application Support/Avid/Audio/Plug-Ins/Pelorin4.aaxplugin'")",
            R"(set ufVST to "'/Users/ann/Music/Pelorin4/Installer/pl4_plugins/Pelorin4.vst'" )",
            R"(set vst to "'/Library/Audio/Plug-Ins/VST'")",
            R"(set vstf to "'/Library/Audio/Plug-Ins/VST/Pelorin4.vst'")",
            R"(set ufAU to "'/Users/ann/Music/Pelorin4/Installer/pl4_plugins/Pelorin4.component'" )",
            R"(set au to "'/Library/Audio/Plug-Ins/Components'")",
            R"(set auf to "'/Library/Audio/Plug-Ins/Components/Pelorin4.component'")",
            R"(tell application "Finder")",
            R"(open file zipfileP)",
            R"(end tell)",
            R"(set zipfileA to (path to music folder as text) & "Pelorin4:Installer:pl4_aps.zip")",
            R"(set ufApp to "'/Users/ann/Music/Pelorin4/Installer/Pelorin4.app'" )",
            R"(set appr to "'/Applications'" )",
            R"(set appf to "'/Applications/Pelorin4.app'" )",
            R"(tell application "Finder")",
            R"(open file zipfileA)",
            R"(end tell)",
            R"(do shell script  " mv -f " & ufAAX & " " & aax & "; mv -f " & ufVST & " " & vst & "; mv -f " & ufAU & " " & au & "; mv -f " & ufApp & " " & appr with administrator privileges)",
        }));
    EXPECT_EQ(events(),
              (std::vector<std::string>{"SHELL: Install new AAX", "SHELL: Add new VST",
                                        "SHELL: Install new AU", "SHELL: Install new APS"}));
    EXPECT_TRUE(ParseAppleScript(script).ok());
}

// One situation for the plug-in script: what is staged, what exists, and the events and last line
// that must follow. The last line is given without its CR. It does not compile when no command was
// added.
struct PluginCase {
    std::string name;
    StagedArchives staged;
    std::set<std::string> existing;
    std::vector<std::string> events;
    std::string lastLine;
    bool compiles = true;
};

// Takes the fixture's callbacks and records, and adds the parameter interface so that the same
// checks run for each row.
class PluginScriptCases : public ElevatedScriptTest,
                          public ::testing::WithParamInterface<PluginCase> {};

TEST_P(PluginScriptCases, CollectTheFragmentsAndRemovalsInTheirOrder) {
    const PluginCase& c = GetParam();
    existing = c.existing;
    const std::string script = BuildPluginInstallScript(folders, c.staged, log, surroundings());

    EXPECT_EQ(events(), c.events);
    const std::string lastLine = c.lastLine + "\r";
    // Without this guard a short script would make the subtraction below wrap around, and substr
    // would throw instead of giving a readable failure.
    ASSERT_GE(script.size(), lastLine.size());
    EXPECT_EQ(script.substr(script.size() - lastLine.size()), lastLine);
    // An archive that is not staged loses its Finder lines, but its assignments stay in the
    // script.
    EXPECT_EQ(script.find("open file zipfileP") != std::string::npos, c.staged.PluginArchiveStaged);
    EXPECT_EQ(script.find("open file zipfileA") != std::string::npos, c.staged.APSArchiveStaged);
    // The plug-in lines, the archive lines and the last line are always there.
    EXPECT_EQ(script.find("open file zipfileX") != std::string::npos, !c.staged.AaxBundles.empty());
    // The AAX archive's line, two per bundle and Finder's three.
    const std::size_t aaxLines =
        c.staged.AaxBundles.empty() ? 0 : 4 + 2 * c.staged.AaxBundles.size();
    // The 15 are ten assignments for the plug-ins, four for the application and the shell command.
    // The flags count as 0 or 1, so a plug-in archive with two AAX package bundles gives 15 + 3 +
    // 0 + 4 + 2 * 2 = 26.
    EXPECT_EQ(static_cast<std::size_t>(std::count(script.begin(), script.end(), '\r')),
              15 + 3 * c.staged.PluginArchiveStaged + 3 * c.staged.APSArchiveStaged + aaxLines);
    EXPECT_EQ(ParseAppleScript(script).ok(), c.compiles);
}

// An existing bundle gets its rm before the mv, since mv cannot put a folder in the place of a
// non-empty one with the same name. The plug-in commands depend on their system folder being
// present. The application's does not: /Applications is missing from the second row's paths and
// the move is still written.
INSTANTIATE_TEST_SUITE_P(
    Elevated, PluginScriptCases,
    ::testing::Values(
        PluginCase{
            "PluginArchiveOnly",
            {true, false, {}},
            {kAax, kVst, kAu},
            {"SHELL: Install new AAX", "SHELL: Add new VST", "SHELL: Install new AU"},
            R"(do shell script  " mv -f " & ufAAX & " " & aax & "; mv -f " & ufVST & " " & vst & "; mv -f " & ufAU & " " & au with administrator privileges)"},
        PluginCase{
            "ApplicationOnlyNoneInstalled",
            {false, true, {}},
            {kAax, kVst, kAu},
            {"SHELL: Install new APS"},
            R"(do shell script  " mv -f " & ufApp & " " & appr with administrator privileges)"},
        PluginCase{
            "EverythingInstalledBeforeAndUserBundles",
            {true, true, {}},
            {kAax, kAax + "/Pelorin4.aaxplugin", kVst, kVst + "/Pelorin4.vst", kAu,
             kAu + "/Pelorin4.component", "/Applications/Pelorin4.app", kUserVstBundle,
             kUserAuBundle},
            {"SHELL: Remove existing PL4-AAX", "SHELL: Install new AAX",
             "Removing existing user-level VST", "REMOVE " + kUserVstBundle,
             "SHELL: Remove existing VST", "SHELL: Add new VST", "Removing existing user-level AU",
             "REMOVE " + kUserAuBundle, "SHELL: Remove existing AU", "SHELL: Install new AU",
             "Removing existing APS", "SHELL: Remove existing APS", "SHELL: Install new APS"},
            R"(do shell script  " rm -rf " &  aaxf & "; mv -f " & ufAAX & " " & aax & "; rm -rf " &  vstf & "; mv -f " & ufVST & " " & vst & "; rm -rf " &  auf & "; mv -f " & ufAU & " " & au & "; rm -rf " &  appf & "; mv -f " & ufApp & " " & appr with administrator privileges)"},
        // Without the system VST folder nothing VST happens, the user bundle included.
        PluginCase{
            "UserBundlesOnlyWhereTheSystemFolderExists",
            {true, false, {}},
            {kAu, kUserVstBundle, kUserAuBundle},
            {"Removing existing user-level AU", "REMOVE " + kUserAuBundle, "SHELL: Install new AU"},
            R"(do shell script  " mv -f " & ufAU & " " & au with administrator privileges)"},
        // The AAX packages' bundles replace what is there, the plug-in
        // archive's AAX of a moment before included.
        PluginCase{
            "AaxPackageBundlesAfterThePluginArchive",
            {true, false, {"Pelorin4.aaxplugin", "SQ5.aaxplugin"}},
            {kAax, kAax + "/SQ5.aaxplugin"},
            {"SHELL: Install new AAX", "SHELL: Remove existing Pelorin4.aaxplugin",
             "SHELL: Install new Pelorin4.aaxplugin", "SHELL: Remove existing SQ5.aaxplugin",
             "SHELL: Install new SQ5.aaxplugin"},
            R"(do shell script  " mv -f " & ufAAX & " " & aax & "; rm -rf " &  aaxf1 & "; mv -f " & ufAAX1 & " " & aax & "; rm -rf " &  aaxf2 & "; mv -f " & ufAAX2 & " " & aax with administrator privileges)"},
        PluginCase{"AaxPackageWithoutTheAaxFolderLeavesAScriptThatDoesNotCompile",
                   {false, false, {"SQ5.aaxplugin"}},
                   {},
                   {},
                   "do shell script  with administrator privileges",
                   false},
        PluginCase{"NoFragmentLeavesAScriptThatDoesNotCompile",
                   {true, false, {}},
                   {},
                   {},
                   "do shell script  with administrator privileges",
                   false}),
    RowNames([](const PluginCase& c) { return c.name; }));

TEST_F(ElevatedScriptTest, ASystemRootPrefixesEverySystemFolder) {
    // Replaces the fixture's folders before the builder runs. The home stays the same, so only
    // system paths may change.
    folders = MakeFolders("/Users/ann", "/tmp/scratch root");
    const std::string script =
        BuildPluginInstallScript(folders, {true, true, {}}, log, surroundings());
    const std::vector<std::string> prefixedLines = {
        R"(set aax to "'/tmp/scratch root/Library/Application Support/Avid/Audio/Plug-Ins'")",
        R"(set aaxf to "'/tmp/scratch root/Library/Application Support/Avid/Audio/Plug-Ins/Pelorin4.aaxplugin'")",
        R"(set vst to "'/tmp/scratch root/Library/Audio/Plug-Ins/VST'")",
        R"(set vstf to "'/tmp/scratch root/Library/Audio/Plug-Ins/VST/Pelorin4.vst'")",
        R"(set au to "'/tmp/scratch root/Library/Audio/Plug-Ins/Components'")",
        R"(set auf to "'/tmp/scratch root/Library/Audio/Plug-Ins/Components/Pelorin4.component'")",
        R"(set appr to "'/tmp/scratch root/Applications'" )",
        R"(set appf to "'/tmp/scratch root/Applications/Pelorin4.app'" )"};
    // The CR on both sides makes this match a whole line and not part of one. It works because
    // none of these lines is the first of the script, which is the archive's path.
    for (const std::string& line : prefixedLines)
        EXPECT_NE(script.find(std::string("\r") + line + "\r"), std::string::npos) << line;
    // With no recorded questions the loop below would pass without checking anything.
    ASSERT_FALSE(asked.empty());
    // The builder must not ask about a real system folder once a root is set. Paths under the home
    // are allowed, as the user-level bundles are there and take no prefix.
    for (const std::string& path : asked)
        EXPECT_TRUE(path.rfind("/tmp/scratch root/", 0) == 0 || path.rfind("/Users/ann/", 0) == 0)
            << path;
}

// A path and the complete assignment expected for it, without the CR that ends it in a script.
struct QuotingCase {
    std::string name;
    std::string path;
    std::string line;
};

class PathAssignmentCases : public ::testing::TestWithParam<QuotingCase> {};

// In the plain form the single quotes are part of the AppleScript string and reach the shell,
// where they keep characters such as $ and ; from having an effect. A single quote in the path
// would end that quoting early, and double quotes, backslashes and control characters need
// escaping in the literal, so those paths go through "quoted form of" instead.
TEST_P(PathAssignmentCases, KeepThePlainFormOrFallBackToQuotedForm) {
    EXPECT_EQ(PathAssignment("v", GetParam().path), GetParam().line);
}

// The expected lines are raw strings, so \r and \t there are a backslash and a letter, while the
// path holds the real characters. A real CR in the script would end the line in the middle of the
// literal. A single backslash in the path comes out doubled, but the quote in o'hara stays as it
// is, since AppleScript's quoted form deals with it when the script runs.
INSTANTIATE_TEST_SUITE_P(
    Elevated, PathAssignmentCases,
    ::testing::Values(
        QuotingCase{"Plain", "/Users/ann", R"(set v to "'/Users/ann'")"},
        QuotingCase{"Spaces", "/Users/ann smith/Music", R"(set v to "'/Users/ann smith/Music'")"},
        QuotingCase{"ShellSpecialsInsideSingleQuotes", "/Users/$(ls);`x`&",
                    R"(set v to "'/Users/$(ls);`x`&'")"},
        QuotingCase{"SingleQuote", "/Users/o'hara", R"(set v to (quoted form of "/Users/o'hara"))"},
        QuotingCase{"DoubleQuote", "/Users/say \"hi\"",
                    R"(set v to (quoted form of "/Users/say \"hi\""))"},
        QuotingCase{"Backslash", "/Users/back\\slash",
                    R"(set v to (quoted form of "/Users/back\\slash"))"},
        QuotingCase{"LineBreakAndTab", "/Users/a\rb\tc",
                    R"(set v to (quoted form of "/Users/a\rb\tc"))"}),
    RowNames([](const QuotingCase& c) { return c.name; }));

// Nothing exists in the made-up file system, so the command is a single move. The path of the
// installed manager is assigned all the same.
TEST_F(ElevatedScriptTest, ManagerUpdateMovesTheNewManagerIn) {
    const std::string script =
        BuildManagerUpdateScript(folders, folders.Applications, log, surroundings());
    EXPECT_EQ(
        script,
        Lines({
            R"(set zipfile to (path to music folder as text) & "Pelorin4:Installer:pl4_man.zip")",
            R"(set ufApp to "'/Users/ann/Music/Pelorin4/Installer/Pelorin4Manager.app'" )",
            R"(set appr to "'/Applications'" )",
            R"(set appf to "'/Applications/Pelorin4Manager.app'" )",
            R"(tell application "Finder")",
            R"(open file zipfile)",
            R"(end tell)",
            R"(do shell script  " mv -f " & ufApp & " " & appr with administrator privileges)",
        }));
    EXPECT_EQ(log.LogLines(), std::vector<std::string>{"SHELL: Install new PM"});
    EXPECT_TRUE(ParseAppleScript(script).ok());
}

TEST_F(ElevatedScriptTest, ManagerUpdateRemovesAnExistingManagerFirst) {
    existing = {"/Applications/Pelorin4Manager.app"};
    const std::string script =
        BuildManagerUpdateScript(folders, folders.Applications, log, surroundings());
    // This removal is written as rm -R, unlike the rm -rf of the plug-in script, and has two
    // spaces after appf. The comparison is exact, so both are part of what is expected.
    const std::string last =
        R"(do shell script  " rm -R " & appf  & "; mv -f " & ufApp & " " & appr with administrator privileges)"
        "\r";
    EXPECT_EQ(script.substr(script.size() - last.size()), last);
    EXPECT_EQ(log.LogLines(),
              (std::vector<std::string>{"Removing existing PM", "SHELL: Remove existing PM",
                                        "SHELL: Install new PM"}));
    EXPECT_TRUE(ParseAppleScript(script).ok());
}

// The builder takes the folders alone, with no log and no way to ask what exists. It therefore
// writes the rm without knowing whether the bundle is there, and leaves nothing in a log.
TEST(ElevatedScriptText, AaxRemovalIsTwoLinesWithoutAFinalCR) {
    const std::string script = BuildAaxRemovalScript(MakeFolders("/Users/ann", ""));
    EXPECT_EQ(script,
              R"(set df to "'/Library/Application Support/Avid/Audio/Plug-Ins/Pelorin4.aaxplugin'")"
              "\r"
              R"( do shell script "rm -R " & df with administrator privileges)");
    // Shows that the parser takes both a leading space and a last line without its CR.
    EXPECT_TRUE(ParseAppleScript(script).ok());
}
