/*
 * Turns the ledger's rows into one list of absolute paths for the uninstall to work from.
 * ReadLedgerInventory opens the ledger, walks its packages and passes file and folder rows through
 * Absolute and staged rows through AddPlaced; both leave out what doesn't pass their checks. A
 * failed read gives an empty inventory instead of a partial one. Folders are sorted and freed of
 * duplicates at the end, once those of all packages are in.
 */
#include "install/ledger/LedgerInventory.h"

#include "base/Files.h"
#include "base/Log.h"
#include "install/elevated/InstallPlan.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerRoots.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace pelorin::install {

namespace {

// A ledger is outside input: its relative path must name something below
// its root, by plain names only.
bool PlainRelative(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return false;
    std::size_t start = 0;
    // Checks one name per round. "a/../b" passes "a" and fails at "..", while "a//b" and "a/b/"
    // fail on an empty name. A NUL is refused because system calls would end the path there and
    // reach a different file than the one checked.
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view name =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                               : slash - start);
        if (name.empty() || name == "." || name == ".." ||
            name.find('\0') != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// An empty string means the row is refused, and the callers skip it. The root folder has to be
// absolute as well, or the result would depend on the working directory.
std::string Absolute(const model::Folders& folders, const std::string& root,
                     const std::string& path) {
    const std::string base = LedgerRootFolder(folders, root);
    if (base.empty() || base.front() != '/' || !PlainRelative(path))
        return {};
    return base + "/" + path;
}

// The bundles of one staged row, as the elevated step's rules allow them.
void AddPlaced(const model::Folders& folders, const std::string& placedInto,
               std::vector<LedgerInventory::Placed>& out) {
    std::set<std::string> allowed;
    for (const std::string& folder : PlanFolders())
        allowed.insert(folders.System(folder));
    allowed.insert(folders.AAX);
    allowed.insert(folders.Applications);
    std::size_t start = 0;
    // One path per line, the last with or without a newline. "/L/VST3/A.vst3\n" has its newline at
    // 14, so start becomes 15, the text's size, and the loop ends; the slash at 7 splits it into
    // "/L/VST3" and "A.vst3".
    while (start < placedInto.size()) {
        std::size_t end = placedInto.find('\n', start);
        if (end == std::string::npos)
            end = placedInto.size();
        const std::string line = placedInto.substr(start, end - start);
        start = end + 1;
        const std::size_t slash = line.rfind('/');
        if (slash == std::string::npos)
            continue;
        LedgerInventory::Placed placed{line.substr(0, slash), line.substr(slash + 1)};
        // The folder must equal an allowed one exactly, so a subfolder or a spelling with ".." is
        // skipped.
        if (!allowed.count(placed.folder) || !IsBundleName(placed.bundle))
            continue;
        if (std::find(out.begin(), out.end(), placed) == out.end())
            out.push_back(std::move(placed));
    }
}

} // namespace

LedgerInventory ReadLedgerInventory(const model::Folders& folders, base::Log& log) {
    LedgerInventory inventory;
    const std::string path = LedgerPath(folders);
    if (!base::FileExists(path))
        return inventory;
    Ledger ledger;
    if (base::Status opened = ledger.open(path, base::SqliteDatabase::Open::ExistingOnly);
        !opened.ok()) {
        log.WriteLog("Installed-file ledger not read: " + opened.message());
        return inventory;
    }
    base::Result<std::vector<LedgerPackage>> packages = ledger.packages();
    if (!packages.ok()) {
        log.WriteLog("Installed-file ledger not read: " + packages.message());
        return inventory;
    }
    for (const LedgerPackage& package : packages.value()) {
        base::Result<std::vector<LedgerFile>> files = ledger.files(package.id);
        base::Result<std::vector<LedgerFolder>> made = ledger.folders(package.id);
        base::Result<std::vector<LedgerStaged>> staged = ledger.staged(package.id);
        if (!files.ok() || !made.ok() || !staged.ok()) {
            log.WriteLog("Installed-file ledger not read: [" + package.name + "]");
            // Drops what earlier packages already added, too.
            return {};
        }
        for (const LedgerFile& f : files.value())
            if (std::string file = Absolute(folders, f.root, f.path); !file.empty())
                inventory.files.push_back(std::move(file));
        for (const LedgerFolder& f : made.value())
            if (std::string folder = Absolute(folders, f.root, f.path); !folder.empty())
                inventory.folders.push_back(std::move(folder));
        for (const LedgerStaged& s : staged.value())
            AddPlaced(folders, s.placedInto, inventory.placed);
    }
    // A folder's sub-folders go before it: the longer path first.
    std::sort(inventory.folders.begin(), inventory.folders.end(),
              [](const std::string& a, const std::string& b) {
                  // A sub-folder's path is longer than its parent's: "/a/b/c" (6) goes before
                  // "/a/b" (4). Sorting equal lengths by text puts duplicates side by side, as
                  // unique() needs; they arise when two packages recorded the same folder.
                  return a.size() != b.size() ? a.size() > b.size() : a < b;
              });
    inventory.folders.erase(std::unique(inventory.folders.begin(), inventory.folders.end()),
                            inventory.folders.end());
    return inventory;
}

} // namespace pelorin::install
