#pragma once

#include "base/Log.h"
#include "model/Folders.h"

#include <functional>
#include <string>
#include <vector>

namespace pelorin::install {

// The texts of the elevated AppleScripts. Lines end with a single CR. A path
// reaches the shell as one word: it sits in a script variable whose value
// already carries the shell's quotes.

// Which archives the package installation staged in the installer folder in
// this run. The caller owns the flags; building a script only reads them.
struct StagedArchives {
    bool PluginArchiveStaged = false;
    bool APSArchiveStaged = false;
    // The bundles of the AAX packages in "pl4_aax.zip" ("SQ5.aaxplugin"), for
    // the AAX folder; none when no AAX package was staged.
    std::vector<std::string> AaxBundles;
};

// What building a script asks of the file system, in the order it needs it:
// folder tests and the removals of user-level bundles, both made without
// privileges while the command line is collected.
struct ScriptSurroundings {
    std::function<bool(const std::string&)> folderExists;
    std::function<void(const std::string&)> removeFolder;
};

// `set <variable> to "'<path>'"`: the path in single quotes for the shell,
// inside an AppleScript string literal. A path holding a quote of either kind
// or a backslash would end the word or the literal early; its value is built
// with `quoted form of` from a properly escaped literal instead.
[[nodiscard]] std::string PathAssignment(const std::string& variable, const std::string& path);

// Logs the label and appends the fragment to the command line. The first
// fragment opens a string literal (` " `); each further one closes the
// previous variable and opens a literal that starts with "; " (` & "; `), so
// the finished line alternates literals and variables.
void AddShellCommand(std::string& commandLine, base::Log& log, const std::string& label,
                     const std::string& fragment);

// Moves the staged plug-in bundles and application into the system folders.
// Logs the shell labels and removes the user-level VST and AU bundles at their
// place in the order, as it goes. The AAX packages' bundles follow the
// application in the same form as the plug-in archive's AAX: their archive
// opened by Finder, each bundle replacing the one of its name in the AAX
// folder ("SHELL: Remove existing NAME", "SHELL: Install new NAME").
[[nodiscard]] std::string BuildPluginInstallScript(const model::Folders& folders,
                                                   StagedArchives staged, base::Log& log,
                                                   const ScriptSurroundings& surroundings);

// Replaces the manager application "Pelorin4Manager.app" in the folder
// `applications` (the Applications folder) with the downloaded one.
[[nodiscard]] std::string BuildManagerUpdateScript(const model::Folders& folders,
                                                   const std::string& applications, base::Log& log,
                                                   const ScriptSurroundings& surroundings);

// A bundle the elevated step placed in a system folder, for its removal.
struct PlacedBundle {
    std::string folder;
    std::string bundle;
};

// Removes the AAX plug-in from the system plug-in folder (two lines, no CR
// after the second). Each bundle of `placed` (other than that AAX plug-in)
// is removed by the same shell line, after it.
[[nodiscard]] std::string BuildAaxRemovalScript(const model::Folders& folders,
                                                const std::vector<PlacedBundle>& placed = {});

} // namespace pelorin::install
