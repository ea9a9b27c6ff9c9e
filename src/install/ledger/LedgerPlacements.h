#pragma once

#include "base/Fwd.h"
#include "model/Folders.h"

#include <string>
#include <vector>

namespace pelorin::install {

// An archive one package staged whose bundles the elevated step just put in
// place; the AAX archive names the package's own bundles ("SQ5.aaxplugin").
struct StagedPlacement {
    std::string package;
    std::string archive; // "pl4_plugins.zip", "pl4_aps.zip", "pl4_aax.zip"
    std::vector<std::string> aaxBundles;
};

// The absolute paths of the bundles the elevated step places from the
// archive that are now in their system folders.
[[nodiscard]] std::vector<std::string> PlacedBundlePaths(const model::Folders& folders,
                                                         const StagedPlacement& placement);

// After a successful elevated step: writes into the ledger where each
// archive's bundles went, so an uninstall can take them away. A ledger that
// cannot be opened or written is logged; the run stays as it ended.
void RecordPlacements(const model::Folders& folders, const std::vector<StagedPlacement>& placements,
                      base::Log& log);

// After the elevated step took user-level bundles away (each an absolute
// path) because the system-wide ones it places would be shadowed by them:
// the ledger forgets their files, so that verify does not call them missing
// and a repair does not bring the shadow back. The system-wide bundles are
// recorded with the archive that placed them (RecordPlacements).
void ForgetRemovedBundles(const model::Folders& folders, const std::vector<std::string>& removed,
                          base::Log& log);

} // namespace pelorin::install
