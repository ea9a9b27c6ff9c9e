#include "install/ledger/LedgerRoots.h"

#include <array>
#include <utility>

namespace pelorin::install {

namespace {

using Field = std::string model::Folders::*;

// In the order a folder is matched.
constexpr std::array<std::pair<std::string_view, Field>, 8> kRoots{{
    {"product", &model::Folders::Product},
    {"installer", &model::Folders::Installer},
    {"music", &model::Folders::Music},
    {"user-au", &model::Folders::UserAU},
    {"user-vst", &model::Folders::UserVST},
    {"aax", &model::Folders::AAX},
    {"data", &model::Folders::Data},
    {"pl3-data", &model::Folders::PreviousVersionData},
}};

// The cache folder is the data folder itself until a run starts, and its
// "cache" sub-folder from then on; files only land in the latter.
std::string runCache(const model::Folders& folders) {
    return folders.Data.empty() ? std::string() : folders.Data + "/cache";
}

} // namespace

std::string LedgerRootOf(const model::Folders& folders, const std::string& folder) {
    for (const auto& [name, field] : kRoots)
        if (!(folders.*field).empty() && folders.*field == folder)
            return std::string(name);
    if (folder == runCache(folders) && !folder.empty())
        return "cache";
    return folder;
}

std::string LedgerRootFolder(const model::Folders& folders, std::string_view root) {
    if (!root.empty() && root.front() == '/')
        return std::string(root);
    for (const auto& [name, field] : kRoots)
        if (name == root)
            return folders.*field;
    if (root == "cache")
        return runCache(folders);
    return {};
}

std::string LedgerPath(const model::Folders& folders) {
    return folders.LedgerPath();
}

} // namespace pelorin::install
