#pragma once

#include "model/Folders.h"

#include <string>
#include <string_view>

namespace pelorin::install {

// The root folders of the ledger's paths, by name: "product", "music",
// "user-au", "user-vst", "aax", "data", "pl3-data", "cache", "installer".
// A folder that is none of them is its own root, named by its absolute path.

// The name of the root that is exactly this folder ("/" separators).
[[nodiscard]] std::string LedgerRootOf(const model::Folders& folders, const std::string& folder);

// The folder of a root name; empty when the root is unknown or its folder unset.
[[nodiscard]] std::string LedgerRootFolder(const model::Folders& folders, std::string_view root);

// Where the ledger lives: beside installer.ini.
[[nodiscard]] std::string LedgerPath(const model::Folders& folders);

} // namespace pelorin::install
