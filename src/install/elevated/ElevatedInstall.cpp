#include "install/elevated/ElevatedInstall.h"

#include "base/Files.h"

#include <filesystem>
#include <system_error>

namespace pelorin::install {

ElevatedInstall::ElevatedInstall(const model::Folders& folders, base::Log& log,
                                 ScriptRunner& runner)
    : folders_(folders), log_(log), runner_(runner) {}

base::Status ElevatedInstall::RunElevatedPluginInstall(StagedArchives staged) {
    removedUserBundles_.clear();
    const std::string script = BuildPluginInstallScript(folders_, staged, log_, surroundings());
    const base::Status ran = runner_.run(script);
    if (!ran.ok()) {
        log_.WriteLog("Error installing plugins!");
        log_.WriteLog("Elevated step: " + ran.message());
    }
    log_.WriteLog("Shell actions completed");
    removeExpanded("pl4_plugins");
    removeExpanded("pl4_aax");
    return ran;
}

base::Status ElevatedInstall::RunElevatedManagerUpdate(const std::string& applications) {
    const std::string folder = applications.empty() ? folders_.Applications : applications;
    const std::string script = BuildManagerUpdateScript(folders_, folder, log_, surroundings());
    // The folder a Linux manager runs from is no system folder: it takes the
    // manager's bundle alone, and only where no password is asked for.
    ExtraFolder extra;
    if (folder != folders_.Applications)
        extra = {folder, "Pelorin4Manager.app"};
    const base::Status ran = runner_.run(script, extra);
    if (ran.ok()) {
        log_.WriteLog("Updated PM.");
    } else {
        log_.WriteLog("Error installing PM!");
        log_.WriteLog("Elevated step: " + ran.message());
    }
    removeExpanded("pl4_pm");
    return ran;
}

void ElevatedInstall::RemoveAaxPlugin(const std::vector<PlacedBundle>& placed) {
    // A plug-in that stays only costs a folder; the uninstall goes on.
    (void)runner_.run(BuildAaxRemovalScript(folders_, placed));
}

ScriptSurroundings ElevatedInstall::surroundings() {
    return {[](const std::string& path) { return base::FolderExists(path); },
            // A user-level bundle that cannot be removed only shadows the new
            // system one; the step goes on without a word, as it always has.
            [this](const std::string& path) {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
                if (!base::FolderExists(path))
                    removedUserBundles_.push_back(path);
            }};
}

// What a run left expanded in the installer folder, whether or not the shell
// line moved it. The archives themselves stay for the next attempt.
void ElevatedInstall::removeExpanded(const std::string& name) const {
    const std::string folder = folders_.Installer + "/" + name;
    if (!base::FolderExists(folder))
        return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
        log_.WriteLog("Could not remove " + folder + ": " + ec.message());
}

} // namespace pelorin::install
