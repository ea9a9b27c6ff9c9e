#pragma once

#include "base/Fwd.h"
#include "model/Folders.h"

#include <string>
#include <vector>

namespace pelorin::install {

// Everything the ledger says the installed packages put on the computer, as
// absolute paths, for the uninstall.
struct LedgerInventory {
    std::vector<std::string> files;   // entries' bytes and their mono companions
    std::vector<std::string> folders; // created by a package, deepest first
    // Bundles the elevated step placed in the system folders, as folder and
    // bundle name; only those the elevated step's rules allow.
    struct Placed {
        std::string folder;
        std::string bundle;
        bool operator==(const Placed&) const = default;
    };
    std::vector<Placed> placed;

    [[nodiscard]] bool empty() const { return files.empty() && folders.empty() && placed.empty(); }
};

// Reads the ledger beside installer.ini. A missing, damaged or unreadable
// ledger is an empty inventory (logged when it exists). A row whose path
// would leave its root folder, or whose root is unknown, is left out.
[[nodiscard]] LedgerInventory ReadLedgerInventory(const model::Folders& folders, base::Log& log);

} // namespace pelorin::install
