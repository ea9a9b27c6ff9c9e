#include "install/ElevatedInstall.h"

#include "base/Files.h"

#include <filesystem>
#include <system_error>

ElevatedInstall::ElevatedInstall(const Folders& folders, Log& log, ScriptRunner& runner)
    : folders_(folders), log_(log), runner_(runner) {}

void ElevatedInstall::RunElevatedPluginInstall(StagedArchives staged) {
    const std::string script = BuildPluginInstallScript(folders_, staged, log_, surroundings());
    if (!runner_.run(script))
        log_.WriteLog("Error installing plugins!");
    log_.WriteLog("Shell actions completed");
    removeExpanded("pl4_plugins");
}

void ElevatedInstall::RunElevatedManagerUpdate(const std::string& applications) {
    const std::string script = BuildManagerUpdateScript(
        folders_, applications.empty() ? folders_.Applications : applications, log_,
        surroundings());
    log_.WriteLog(runner_.run(script) ? "Updated PM." : "Error installing PM!");
    removeExpanded("pl4_pm");
}

void ElevatedInstall::RemoveAaxPlugin() {
    (void)runner_.run(BuildAaxRemovalScript(folders_));
}

ScriptSurroundings ElevatedInstall::surroundings() const {
    return {[](const std::string& path) { return FolderExists(path); },
            // A user-level bundle that cannot be removed only shadows the new
            // system one; the step goes on without a word, as it always has.
            [](const std::string& path) {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }};
}

// What a run left expanded in the installer folder, whether or not the shell
// line moved it. The archives themselves stay for the next attempt.
void ElevatedInstall::removeExpanded(const std::string& name) const {
    const std::string folder = folders_.Installer + "/" + name;
    if (!FolderExists(folder))
        return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
        log_.WriteLog("Could not remove " + folder + ": " + ec.message());
}
