#pragma once

#include "base/Result.h"
#include "install/elevated/ScriptActions.h"
#include "install/elevated/ScriptRunner.h"
#include "install/elevated/ShellLine.h"

#include <memory>
#include <string>

namespace pelorin::install {

// Runs the elevated scripts where there is no AppleScript: the subset of
// AppleScriptParser.h, on this machine's own file system.
//
// - `(path to music folder as text)` is the Music folder as a colon path
//   (HfsPath.h).
// - Finder's `open file` expands the zip archive beside itself
//   (ArchiveExpander.h) and returns when that is done, so the shell line
//   after it always finds the expanded items. The paths the script has set
//   in variables so far (single shell words) are the ones the expansion must
//   not place a link on.
// - `do shell script` runs the line with /bin/sh. With administrator
//   privileges it never reaches a shell: the line's removals and moves
//   become an install plan over the archives Finder opened in the staging
//   folder (<Music>/Pelorin4/Installer), carried out through the elevator
//   when one is given (ScriptActions.h); any other line is refused.
//
// The whole script is parsed before anything runs: a script that does not
// parse fails as a whole and changes nothing. The two actions go through
// ScriptActions, so a dry run records them instead (RecordingScriptActions).
class AppleScriptInterpreter final : public ScriptRunner {
  public:
    // musicFolder: the user's Music folder (POSIX). elevator: the program that
    // grants administrator privileges ("pkexec") with no helper to start, empty
    // to carry the plan out in this process.
    AppleScriptInterpreter(std::string musicFolder, std::string elevator);
    AppleScriptInterpreter(std::string musicFolder, Elevator elevator);
    // The actions go to actions, which must outlive the interpreter.
    AppleScriptInterpreter(std::string musicFolder, ScriptActions& actions);

    using ScriptRunner::run;
    base::Status run(const std::string& source, const ExtraFolder& extra) override;

  private:
    std::string musicFolder_;
    std::unique_ptr<ScriptActions> ownActions_; // the system's, unless given
    ScriptActions& actions_;
};

} // namespace pelorin::install
