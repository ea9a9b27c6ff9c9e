#include "install/UninstallFiles.h"

#include "base/Files.h"
#include "base/Log.h"
#include "install/SystemLinkFolder.h"
#include "model/Folders.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace pelorin::install {

namespace fs = std::filesystem;

namespace {

bool Below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// A folder that is there and holds nothing goes; any other stays, silently.
void RemoveIfEmpty(const std::string& folder) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec)) && fs::is_empty(folder, ec) && !ec)
        fs::remove(folder, ec);
}

} // namespace

UninstallFiles::UninstallFiles(const model::Folders& folders, base::Log& log)
    : folders_(folders), log_(log) {}

void UninstallFiles::readLedger() {
    inventory_ = ReadLedgerInventory(folders_, log_);
    tally_ = {};
}

void UninstallFiles::removePlugins() {
    // soundQ5 is the maker's other product, whose user-level bundles go too.
    RemoveTree(folders_.UserAU + "/soundQ5.component", tally_);
    RemoveTree(folders_.UserAU + "/Pelorin4.component", tally_);
    RemoveTree(folders_.UserVST + "/soundQ5.vst", tally_);
    RemoveTree(folders_.UserVST + "/Pelorin4.vst", tally_);
}

void UninstallFiles::removeApplication() {
    RemoveTree(folders_.Applications + "/Pelorin4.app", tally_);
}

void UninstallFiles::removeCache() {
    if (inventory_.empty() || folders_.Cache != folders_.Data) {
        RemoveTree(folders_.Cache, tally_);
        return;
    }
    // Before a run the cache folder is the data folder, whose "data" holds
    // the installed sound data and perhaps the user's own files beside it.
    std::error_code ec;
    for (fs::directory_iterator it(folders_.Data, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != "data" && it->path().filename() != model::kLibraryMarker)
            RemoveTree(it->path().string(), tally_);
}

std::optional<KeptFolder> UninstallFiles::removeSystemLinkFolder() {
    const SystemLinkDecision decision = DecideSystemLinkFolder(folders_);
    switch (decision.kind) {
    case SystemLinkDecision::Kind::Missing:
        return std::nullopt;
    case SystemLinkDecision::Kind::Keep:
        log_.WriteLog("System link folder not removed (" + decision.reason +
                      "): " + folders_.SystemLink);
        return KeptFolder{folders_.SystemLink, decision.reason};
    case SystemLinkDecision::Kind::Remove:
        RemoveTree(decision.folder, tally_);
        // A link that led there is left dangling otherwise; only the link goes.
        if (std::error_code ec; fs::is_symlink(fs::symlink_status(folders_.SystemLink, ec))) {
            if (!fs::remove(folders_.SystemLink, ec) && ec)
                tally_.failed(folders_.SystemLink);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void UninstallFiles::removeDataAndProduct(bool offline) {
    if (!offline) {
        if (base::FolderExists(folders_.Data + "/cache"))
            RemoveTree(folders_.Data + "/cache", tally_);
        if (base::FolderExists(folders_.Data + "/Offline"))
            RemoveTree(folders_.Data + "/Offline", tally_);
    }
    if (!inventory_.empty()) {
        removeInstalledFiles();
        return;
    }
    if (base::FolderExists(folders_.Data + "/data"))
        RemoveTree(folders_.Data + "/data", tally_);
    RemoveTree(folders_.Product, tally_);
}

void UninstallFiles::removeInstalledFiles() {
    // The manager's own: its installer folder (settings, cache, ledger, lock,
    // log) and the files it made itself in the product folder.
    RemoveTree(folders_.Installer, tally_);
    for (const char* own : {model::kProductIni, model::kSystemLinkFile, model::kSq5File})
        RemoveTree(folders_.Product + "/" + own, tally_);
    for (const std::string& file : inventory_.files) {
        std::error_code ec;
        // A folder where the ledger knows a file is not the product's to
        // empty: only files (and links) named in the ledger go.
        if (fs::is_directory(fs::symlink_status(file, ec)))
            continue;
        if (!fs::remove(file, ec) && ec)
            tally_.failed(file);
    }
    for (const std::string& folder : inventory_.folders)
        RemoveIfEmpty(folder);
    RemoveIfEmpty(folders_.Data + "/data");
    // A library moved elsewhere is a folder the manager made there; with
    // nothing of the user's left in it, it goes too.
    if (const std::string marker = folders_.Data + "/" + model::kLibraryMarker;
        base::FileExists(marker)) {
        RemoveTree(marker, tally_);
        RemoveIfEmpty(folders_.Data);
    }
    RemoveIfEmpty(folders_.Product);
    countKeptFiles();
}

// The files still in the folders the uninstall emptied, other than those it
// failed to remove, by the folder that holds them.
void UninstallFiles::countKeptFiles() {
    std::vector<std::string> roots{folders_.Product, folders_.Data + "/data"};
    for (const std::string& folder : inventory_.folders)
        roots.push_back(folder);
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    const std::set<std::string> failed(inventory_.files.begin(), inventory_.files.end());
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const std::string& root = roots[i];
        if (std::any_of(roots.begin(), roots.end(),
                        [&](const std::string& other) { return Below(root, other); }))
            continue; // counted with the folder above it
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                continue;
            const std::string path = it->path().string();
            if (!failed.count(path))
                tally_.kept(it->path().parent_path().string());
        }
    }
}

} // namespace pelorin::install
