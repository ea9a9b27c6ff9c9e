#pragma once

#include "base/Result.h"
#include "install/elevated/ShellLine.h"
#include "install/elevated/ShellLinePlan.h"

#include <string>
#include <vector>

namespace pelorin::install {

// What an elevated script does to the machine: Finder's `open file` and
// `do shell script`. The interpreter evaluates the script and hands each
// action here, so the same interpreter runs a script for real or only
// records what it would do (a dry run: tests and the fuzz targets).
class ScriptActions {
  public:
    virtual ~ScriptActions() = default;
    // Finder opens the file at posixPath (a zip archive: it is expanded beside
    // itself). namedPaths: the paths the script has named so far, on which the
    // expansion must not place a link.
    [[nodiscard]] virtual base::Status openFile(const std::string& posixPath,
                                                const std::vector<std::string>& namedPaths) = 0;
    // extra: a folder besides the system folders that an elevated line may
    // place its one bundle into (ScriptRunner::run).
    [[nodiscard]] virtual base::Status doShellScript(const std::string& line,
                                                     bool administratorPrivileges,
                                                     const ExtraFolder& extra) = 0;
};

// The actions on this machine's file system. Finder's `open file` expands
// the archive beside itself (ArchiveExpander.h). A line with administrator
// privileges never reaches a shell: it becomes an install plan
// (ShellLinePlan.h) over the archives opened so far in the staging folder,
// carried out through the elevator (ElevatedPlan.h); a line that is not such
// a plan is refused. Other lines run with /bin/sh. The extra folder counts
// only when the plan runs in this process (no elevator program).
class SystemScriptActions final : public ScriptActions {
  public:
    // staging: the folder the scripts stage their archives in.
    SystemScriptActions(Elevator elevator, std::string staging);

    base::Status openFile(const std::string& posixPath,
                          const std::vector<std::string>& namedPaths) override;
    base::Status doShellScript(const std::string& line, bool administratorPrivileges,
                               const ExtraFolder& extra) override;

  private:
    Elevator elevator_;
    std::string staging_;
    std::vector<OpenedArchive> opened_;
};

// Runs nothing; keeps each action in order. Every action succeeds.
class RecordingScriptActions final : public ScriptActions {
  public:
    struct Action {
        enum class Kind { OpenFile, DoShellScript };
        Kind kind = Kind::OpenFile;
        std::string text; // the POSIX path, or the shell line
        bool administratorPrivileges = false;
    };

    base::Status openFile(const std::string& posixPath,
                          const std::vector<std::string>& namedPaths) override;
    base::Status doShellScript(const std::string& line, bool administratorPrivileges,
                               const ExtraFolder& extra) override;

    [[nodiscard]] const std::vector<Action>& actions() const { return actions_; }

  private:
    std::vector<Action> actions_;
};

} // namespace pelorin::install
