#include "install/Uninstall.h"

#include "base/Files.h"
#include "base/Folders.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "install/SystemLinkFolder.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace pelorin::install {

namespace fs = std::filesystem;

const char* const UninstallWarningText =
    "This will remove all Pelorin 4 files from your computer. You should do this only if you "
    "are sure you DO NOT want to use Pelorin on this computer anymore.\r\n\r\n"
    "Are you sure you want to continue?";
const char* const UninstalledText =
    "Pelorin has been uninstalled. This application will now close.";

namespace {

// A folder with everything in it. remove_all removes symbolic links
// themselves and never descends through them, so nothing outside the folder
// goes with it. A failure (nothing there, no permission, a file in use) is
// not news: the uninstall goes on and still reports that it is done.
void RemoveQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void RemoveIfFolder(const std::string& path) {
    if (base::FolderExists(path))
        RemoveQuietly(path);
}

} // namespace

Uninstall::Uninstall(const base::Folders& folders, base::Log& log, base::IniFile& installerIni,
                     const bool& offlineMode, bool& shutdownDone, UninstallHooks hooks)
    : folders_(folders), log_(log), installerIni_(installerIni), offlineMode_(offlineMode),
      shutdownDone_(shutdownDone), hooks_(std::move(hooks)) {}

bool Uninstall::bUninstallClick() {
    if (hooks_.showPrompt(true, "WARNING", UninstallWarningText, "YES", "NO") != 1)
        return false;

    removePlugins();
    hooks_.removeAaxPlugin();
    // Without privileges: an application the administrator owns stays.
    RemoveQuietly(folders_.Applications + "/Pelorin4.app");
    // The data folder itself before a run, its "cache" subfolder after one.
    RemoveQuietly(folders_.Cache);
    removeSystemLinkFolder();
    shutDown();
    removeDataAndProduct();

    hooks_.showPrompt(false, "Uninstalled", UninstalledText, "OK", "");
    hooks_.closeMainWindow();
    return true;
}

void Uninstall::removePlugins() const {
    // soundQ5 is the maker's other product, whose user-level bundles go too.
    RemoveQuietly(folders_.UserAU + "/soundQ5.component");
    RemoveQuietly(folders_.UserAU + "/Pelorin4.component");
    RemoveQuietly(folders_.UserVST + "/soundQ5.vst");
    RemoveQuietly(folders_.UserVST + "/Pelorin4.vst");
}

void Uninstall::removeSystemLinkFolder() const {
    const SystemLinkDecision decision = DecideSystemLinkFolder(folders_);
    switch (decision.kind) {
    case SystemLinkDecision::Kind::Missing:
        return;
    case SystemLinkDecision::Kind::Keep:
        log_.WriteLog("System link folder not removed (" + decision.reason +
                      "): " + folders_.SystemLink);
        return;
    case SystemLinkDecision::Kind::Remove:
        RemoveQuietly(decision.folder);
        // A link that led there is left dangling otherwise; only the link goes.
        if (std::error_code ec; fs::is_symlink(fs::symlink_status(folders_.SystemLink, ec))) {
            std::error_code ignored;
            fs::remove(folders_.SystemLink, ignored);
        }
        return;
    }
}

// From here on the manager is in its final state: the window's close skips
// its own shutdown (ShutdownDone), so installer.ini, released here, is not
// written again into a folder that is about to go.
void Uninstall::shutDown() {
    hooks_.requestWorkerStop();
    log_.close();
    // Nothing can be logged any more, and its folder goes in a moment.
    (void)installerIni_.release();
    shutdownDone_ = true;
}

void Uninstall::removeDataAndProduct() const {
    // Offline, the "Offline" package may be the only way to install again.
    if (!offlineMode_) {
        RemoveIfFolder(folders_.Data + "/cache");
        RemoveIfFolder(folders_.Data + "/Offline");
    }
    RemoveIfFolder(folders_.Data + "/data");
    RemoveQuietly(folders_.Product);
}

} // namespace pelorin::install
