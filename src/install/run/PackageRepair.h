#pragma once

#include "base/Fwd.h"
#include "engine/worker/RunReport.h"
#include "model/Folders.h"
#include "model/Fwd.h"

#include <string>

namespace pelorin::install {

class Ledger;

// What a repair from the cached package came to.
struct RepairOutcome {
    // True when the package's files are as the ledger describes them now
    // (nothing was damaged, or every damaged file was rewritten). False when
    // the package is to be reinstalled whole; reason says why.
    bool repaired = false;
    std::string reason;
    std::size_t rewritten = 0; // files rewritten or given their mode back
};

// Repairs one installed package from its cached package file: checks its
// installed files against the ledger and rewrites only those that are
// missing, changed or have lost their permissions. Each rewritten file is
// inflated from its own entry (a mono companion from its stereo entry),
// checked against the ledger's digest while still under a temporary name and
// only then renamed over the damaged one, so a package file that does not
// match what was installed never replaces anything.
//
// Anything that does not fit (the ledger knows another version or nothing
// of the package, the cached package is not the one the ledger describes)
// ends in repaired == false: the caller installs the package whole, as a
// repair without the ledger always did.
class PackageRepair final {
  public:
    PackageRepair(const model::Folders& folders, Ledger& ledger, base::Log& log);
    PackageRepair(const PackageRepair&) = delete;
    PackageRepair& operator=(const PackageRepair&) = delete;

    // installedVersion: installer.ini's record of the package (-1 for none).
    // The status line shows "Verifying K of N files" while the files are checked.
    [[nodiscard]] RepairOutcome repair(engine::RunReport& report, const std::string& packagePath,
                                       const model::TbxDownload& job, int installedVersion);

  private:
    const model::Folders& folders_;
    Ledger& ledger_;
    base::Log& log_;
};

} // namespace pelorin::install
