#pragma once

#include "base/Log.h"
#include "install/elevated/ElevatedScript.h"
#include "install/elevated/ScriptRunner.h"
#include "model/Folders.h"

#include <string>
#include <vector>

namespace pelorin::install {

// The steps that need administrator privileges: moving the staged plug-ins
// and application into the system folders, replacing the manager itself, and
// removing the AAX plug-in. Each builds one script and runs it on the calling
// (main) thread, so the user is asked for a password once per step.
class ElevatedInstall final {
  public:
    ElevatedInstall(const model::Folders& folders, base::Log& log, ScriptRunner& runner);
    ElevatedInstall(const ElevatedInstall&) = delete;
    ElevatedInstall& operator=(const ElevatedInstall&) = delete;

    // At the end of an installation run that staged an archive. The staged
    // archives stay; the expanded "pl4_plugins" folder is removed. An error
    // when the script did not run to its end (the log says why).
    base::Status RunElevatedPluginInstall(StagedArchives staged);
    // The user-level bundles the last plug-in step took away (absolute
    // paths), whether or not its script then succeeded.
    [[nodiscard]] const std::vector<std::string>& removedUserBundles() const {
        return removedUserBundles_;
    }
    // After the manager archive was downloaded; the caller ends the program.
    // The new manager goes into `applications` (the Applications folder
    // when empty). An error when the script did not run to its end.
    base::Status RunElevatedManagerUpdate(const std::string& applications = {});
    // For the uninstall, with the bundles the ledger says an earlier step
    // placed; one step, whose outcome is not looked at.
    void RemoveAaxPlugin(const std::vector<PlacedBundle>& placed = {});

  private:
    [[nodiscard]] ScriptSurroundings surroundings();
    void removeExpanded(const std::string& name) const;

    const model::Folders& folders_;
    base::Log& log_;
    ScriptRunner& runner_;
    std::vector<std::string> removedUserBundles_;
};

} // namespace pelorin::install
