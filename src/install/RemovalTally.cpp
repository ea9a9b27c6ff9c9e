#include "install/RemovalTally.h"

#include <filesystem>
#include <system_error>

namespace pelorin::install {

namespace fs = std::filesystem;

void RemovalTally::failed(const std::string& path) {
    ++failureCount_;
    if (failures_.size() < NamedFailures)
        failures_.push_back(path);
}

void RemovalTally::kept(const std::string& folder) {
    if (auto it = kept_.find(folder); it != kept_.end())
        ++it->second;
    else if (kept_.size() < NamedKeptFolders)
        kept_.emplace(folder, 1);
    else
        ++keptElsewhere_;
}

void RemoveTree(const std::string& path, RemovalTally& tally) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return;
    if (fs::is_directory(status)) {
        // Children first; a folder that cannot be listed is named itself.
        fs::directory_iterator it(path, ec);
        if (ec) {
            tally.failed(path);
            return;
        }
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                break;
            RemoveTree(it->path().string(), tally);
        }
    }
    if (!fs::remove(path, ec) && ec) {
        // A folder whose children stayed has been named through them.
        std::error_code listed;
        if (!fs::is_directory(status) || fs::is_empty(path, listed))
            tally.failed(path);
    }
}

} // namespace pelorin::install
