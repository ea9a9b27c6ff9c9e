#include "install/UninstallFiles.h"

#include "base/Files.h"
#include "base/Log.h"
#include "install/SystemLinkFolder.h"
#include "model/Folders.h"

#include <filesystem>
#include <system_error>

namespace pelorin::install {

namespace fs = std::filesystem;

namespace {

// A folder with everything in it. remove_all removes symbolic links
// themselves and never descends through them, so nothing outside the folder
// goes with it.
void RemoveQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void RemoveIfFolder(const std::string& path) {
    if (base::FolderExists(path))
        RemoveQuietly(path);
}

} // namespace

UninstallFiles::UninstallFiles(const model::Folders& folders, base::Log& log)
    : folders_(folders), log_(log) {}

void UninstallFiles::removePlugins() const {
    // soundQ5 is the maker's other product, whose user-level bundles go too.
    RemoveQuietly(folders_.UserAU + "/soundQ5.component");
    RemoveQuietly(folders_.UserAU + "/Pelorin4.component");
    RemoveQuietly(folders_.UserVST + "/soundQ5.vst");
    RemoveQuietly(folders_.UserVST + "/Pelorin4.vst");
}

void UninstallFiles::removeApplication() const {
    RemoveQuietly(folders_.Applications + "/Pelorin4.app");
}

void UninstallFiles::removeCache() const {
    RemoveQuietly(folders_.Cache);
}

std::optional<KeptFolder> UninstallFiles::removeSystemLinkFolder() const {
    const SystemLinkDecision decision = DecideSystemLinkFolder(folders_);
    switch (decision.kind) {
    case SystemLinkDecision::Kind::Missing:
        return std::nullopt;
    case SystemLinkDecision::Kind::Keep:
        log_.WriteLog("System link folder not removed (" + decision.reason +
                      "): " + folders_.SystemLink);
        return KeptFolder{folders_.SystemLink, decision.reason};
    case SystemLinkDecision::Kind::Remove:
        RemoveQuietly(decision.folder);
        // A link that led there is left dangling otherwise; only the link goes.
        if (std::error_code ec; fs::is_symlink(fs::symlink_status(folders_.SystemLink, ec))) {
            std::error_code ignored;
            fs::remove(folders_.SystemLink, ignored);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void UninstallFiles::removeDataAndProduct(bool offline) const {
    if (!offline) {
        RemoveIfFolder(folders_.Data + "/cache");
        RemoveIfFolder(folders_.Data + "/Offline");
    }
    RemoveIfFolder(folders_.Data + "/data");
    RemoveQuietly(folders_.Product);
}

} // namespace pelorin::install
