/*
 * Builds the text of three AppleScripts that install, update or remove bundles in system folders
 * through one shell command line with administrator privileges. Each script first sets variables
 * to shell-quoted paths; the command line then joins string literals with those variables, so no
 * path is spelled out inside a command. The two installing builders gather lines in a ScriptText
 * and fragments through AddShellCommand, while the removal builder concatenates its text itself.
 * The builders return the text and do not run it. The plug-in builder does call removeFolder for
 * user-level bundles as it goes, so building that script already has effects.
 */
#include "install/elevated/ElevatedScript.h"

namespace pelorin::install {

namespace {

const char* const kVstFolder = "/Library/Audio/Plug-Ins/VST";
const char* const kAuFolder = "/Library/Audio/Plug-Ins/Components";

// Characters that end a single-quoted shell word ('), an AppleScript literal
// (" and \), or a script line (CR, LF; tab travels with them as an escape).
bool NeedsQuotedForm(const std::string& path) {
    // Spaces, `$` and backticks need no entry here: the shell takes them literally between single
    // quotes, and they have no special meaning inside an AppleScript literal.
    return path.find_first_of("'\"\\\r\n\t") != std::string::npos;
}

// An AppleScript string literal whose value is the text.
std::string AppleScriptLiteral(const std::string& text) {
    // Example: `a"b\c` comes out as `"a\"b\\c"`, with the outer quotes included, so the caller
    // adds none.
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

class ScriptText {
  public:
    void line(const std::string& text) {
        text_ += text;
        text_ += '\r';
    }
    // The archive's place as Finder names it: below the Music folder, by colons.
    void archiveLine(const std::string& variable, const std::string& archiveName) {
        // The folder text ends with a colon, so the joined value reads like `Macintosh
        // HD:...:Music:Pelorin4:Installer:pl4_aps.zip`. The archive name goes in unescaped and
        // must hold no quote or backslash; the callers here pass fixed names.
        line("set " + variable +
             " to (path to music folder as text) & \"Pelorin4:Installer:" + archiveName + "\"");
    }
    void finderOpen(const std::string& variable) {
        line("tell application \"Finder\"");
        line("open file " + variable);
        line("end tell");
    }
    void doShellScript(const std::string& commandLine) {
        // commandLine is an AppleScript expression, not finished shell text: AppleScript joins its
        // literals and variables first and hands the shell the result.
        line("do shell script " + commandLine + " with administrator privileges");
    }
    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    std::string text_;
};

} // namespace

std::string PathAssignment(const std::string& variable, const std::string& path) {
    // For the path `/a'b` and the variable v the second form gives `set v to (quoted form of
    // "/a'b")`, and the shell then receives `'/a'\''b'`. Both forms leave the shell quotes in the
    // value, so a command must not add its own around the variable.
    if (!NeedsQuotedForm(path))
        return "set " + variable + " to \"'" + path + "'\"";
    return "set " + variable + " to (quoted form of " + AppleScriptLiteral(path) + ")";
}

void AddShellCommand(std::string& commandLine, base::Log& log, const std::string& label,
                     const std::string& fragment) {
    log.WriteLog(label);
    // Two calls with `rm -rf " &  aaxf` and `mv -f " & ufAAX & " " & aax` give ` " rm -rf " &
    // aaxf & "; mv -f " & ufAAX & " " & aax`. A fragment must therefore start inside a literal and
    // end on a variable, or the next joint breaks the expression. The `;` lets the shell go on to
    // the next command whatever the previous one returned.
    commandLine += commandLine.empty() ? " \" " : " & \"; ";
    commandLine += fragment;
}

std::string BuildPluginInstallScript(const model::Folders& folders, StagedArchives staged,
                                     base::Log& log, const ScriptSurroundings& surroundings) {
    const std::string staging = folders.Product + "/Installer/pl4_plugins";
    const std::string aax = folders.AAX;
    const std::string vst = folders.System(kVstFolder);
    const std::string au = folders.System(kAuFolder);
    const std::string app = folders.Applications + "/Pelorin4.app";

    ScriptText script;
    // The plug-in and application variables are set whether or not their archive was staged; only
    // the Finder opening and the commands depend on the flags.
    script.archiveLine("zipfileP", "pl4_plugins.zip");
    script.line(PathAssignment("ufAAX", staging + "/Pelorin4.aaxplugin") + " ");
    script.line(PathAssignment("aax", aax));
    script.line(PathAssignment("aaxf", aax + "/Pelorin4.aaxplugin"));
    script.line(PathAssignment("ufVST", staging + "/Pelorin4.vst") + " ");
    script.line(PathAssignment("vst", vst));
    script.line(PathAssignment("vstf", vst + "/Pelorin4.vst"));
    script.line(PathAssignment("ufAU", staging + "/Pelorin4.component") + " ");
    script.line(PathAssignment("au", au));
    script.line(PathAssignment("auf", au + "/Pelorin4.component"));
    if (staged.PluginArchiveStaged)
        script.finderOpen("zipfileP");
    script.archiveLine("zipfileA", "pl4_aps.zip");
    script.line(PathAssignment("ufApp", folders.Product + "/Installer/Pelorin4.app") + " ");
    script.line(PathAssignment("appr", folders.Applications) + " ");
    script.line(PathAssignment("appf", app) + " ");
    if (staged.APSArchiveStaged)
        script.finderOpen("zipfileA");
    // The AAX packages' bundles: one variable pair per bundle, numbered.
    const std::vector<std::string>& aaxBundles = staged.AaxBundles;
    if (!aaxBundles.empty()) {
        script.archiveLine("zipfileX", "pl4_aax.zip");
        // Bundle i gets the number i + 1, so the first one uses ufAAX1 and aaxf1. The command loop
        // further down derives the same numbers from the same list, so the two must change
        // together.
        for (std::size_t i = 0; i < aaxBundles.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            script.line(PathAssignment("ufAAX" + n,
                                       folders.Product + "/Installer/pl4_aax/" + aaxBundles[i]) +
                        " ");
            script.line(PathAssignment("aaxf" + n, aax + "/" + aaxBundles[i]));
        }
        script.finderOpen("zipfileX");
    }

    // The folder tests run here, in this order, because the user-level
    // removals between them may change what the later ones see.
    const auto& exists = surroundings.folderExists;
    const bool plugins = staged.PluginArchiveStaged;
    std::string commands;
    // The removal has to come before the move, because mv does not replace a non-empty folder of
    // the same name. The same pair repeats below for the other kinds of bundle.
    if (plugins && exists(aax) && exists(aax + "/Pelorin4.aaxplugin"))
        AddShellCommand(commands, log, "SHELL: Remove existing PL4-AAX", "rm -rf \" &  aaxf");
    if (plugins && exists(aax))
        AddShellCommand(commands, log, "SHELL: Install new AAX", "mv -f \" & ufAAX & \" \" & aax");
    // A user-level bundle would shadow the system one in the host.
    if (plugins && exists(vst) && exists(folders.UserVST + "/Pelorin4.vst")) {
        log.WriteLog("Removing existing user-level VST");
        surroundings.removeFolder(folders.UserVST + "/Pelorin4.vst");
    }
    if (plugins && exists(vst) && exists(vst + "/Pelorin4.vst"))
        AddShellCommand(commands, log, "SHELL: Remove existing VST", "rm -rf \" &  vstf");
    if (plugins && exists(vst))
        AddShellCommand(commands, log, "SHELL: Add new VST", "mv -f \" & ufVST & \" \" & vst");
    if (plugins && exists(au) && exists(folders.UserAU + "/Pelorin4.component")) {
        log.WriteLog("Removing existing user-level AU");
        surroundings.removeFolder(folders.UserAU + "/Pelorin4.component");
    }
    if (plugins && exists(au) && exists(au + "/Pelorin4.component"))
        AddShellCommand(commands, log, "SHELL: Remove existing AU", "rm -rf \" &  auf");
    if (plugins && exists(au))
        AddShellCommand(commands, log, "SHELL: Install new AU", "mv -f \" & ufAU & \" \" & au");
    if (staged.APSArchiveStaged && exists(app)) {
        log.WriteLog("Removing existing APS");
        AddShellCommand(commands, log, "SHELL: Remove existing APS", "rm -rf \" &  appf");
    }
    if (staged.APSArchiveStaged)
        AddShellCommand(commands, log, "SHELL: Install new APS", "mv -f \" & ufApp & \" \" & appr");
    // Without the AAX folder (gone since start-up) they stay where they are,
    // and the run does not record their packages. One the plug-in archive
    // placed a moment before is replaced as well.
    const bool placedAax = plugins && exists(aax);
    for (std::size_t i = 0; i < aaxBundles.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string& bundle = aaxBundles[i];
        if (!exists(aax))
            break;
        // The moves queued above have not run yet, so the folder test cannot see a
        // Pelorin4.aaxplugin that one of them will place. If the AAX folder is empty and both
        // archives hold that name, the test says false and placedAax still adds the rm.
        if (exists(aax + "/" + bundle) || (placedAax && bundle == "Pelorin4.aaxplugin"))
            AddShellCommand(commands, log, "SHELL: Remove existing " + bundle,
                            "rm -rf \" &  aaxf" + n);
        AddShellCommand(commands, log, "SHELL: Install new " + bundle,
                        "mv -f \" & ufAAX" + n + " & \" \" & aax");
    }

    // With no command collected this line does not compile, so the whole
    // script fails before Finder expands anything.
    script.doShellScript(commands);
    return script.text();
}

std::string BuildManagerUpdateScript(const model::Folders& folders, const std::string& applications,
                                     base::Log& log, const ScriptSurroundings& surroundings) {
    const std::string manager = applications + "/Pelorin4Manager.app";
    ScriptText script;
    script.archiveLine("zipfile", "pl4_man.zip");
    script.line(PathAssignment("ufApp", folders.Product + "/Installer/Pelorin4Manager.app") + " ");
    script.line(PathAssignment("appr", applications) + " ");
    script.line(PathAssignment("appf", manager) + " ");
    script.finderOpen("zipfile");

    std::string commands;
    // With a manager present the command line becomes ` " rm -R " & appf  & "; mv -f " & ufApp & "
    // " & appr`; without one it starts directly with the mv. Either way it is not empty, and
    // removeFolder is not used.
    if (surroundings.folderExists(manager)) {
        log.WriteLog("Removing existing PM");
        AddShellCommand(commands, log, "SHELL: Remove existing PM", "rm -R \" & appf ");
    }
    AddShellCommand(commands, log, "SHELL: Install new PM", "mv -f \" & ufApp & \" \" & appr");
    script.doShellScript(commands);
    return script.text();
}

std::string BuildAaxRemovalScript(const model::Folders& folders,
                                  const std::vector<PlacedBundle>& placed) {
    const std::string aax = folders.AAX + "/Pelorin4.aaxplugin";
    std::string variables;
    std::string commands;
    std::size_t n = 0;
    for (const PlacedBundle& bundle : placed) {
        const std::string path = bundle.folder + "/" + bundle.bundle;
        // The main plug-in has its own variable df and is removed first, so an entry for the same
        // path is skipped. The comparison is by exact text.
        if (path == aax)
            continue;
        // The counter rises only for bundles that are kept, which gives df1, df2 and so on without
        // gaps, and none of them collides with df.
        const std::string variable = "df" + std::to_string(++n);
        variables += PathAssignment(variable, path) + "\r";
        commands += " & \"; rm -R \" & " + variable;
    }
    // With one further bundle the last line is ` do shell script "rm -R " & df & "; rm -R " & df1
    // with administrator privileges`, after the lines that set df1 and df.
    return variables + PathAssignment("df", aax) + "\r" + " do shell script \"rm -R \" & df" +
           commands + " with administrator privileges";
}

} // namespace pelorin::install
