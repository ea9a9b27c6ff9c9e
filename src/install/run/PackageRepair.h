#pragma once

#include "base/Fwd.h"
#include "engine/worker/RunReport.h"
#include "model/Folders.h"
#include "model/Fwd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine {
class RunWorker;
}

namespace pelorin::install {

class Ledger;
class PackageReader;
struct LedgerFile;
struct DamagedFile;

// What a repair came to.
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
// Without the cached package the damaged entries come from the package's
// servers: its header and index by one range request, then only the zlib
// streams of those entries, from every source at once (RemoteEntries). A
// file that the fetched bytes do not give is fetched again from each source
// alone, one after the other: one mirror that holds other bytes does not
// spoil the repair. No server that honours ranges, or a package on the
// server laid out otherwise than the installed one, ends the repair.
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

    // The same without the cached package, on the worker's thread (it
    // downloads): cachePath is where the cached package would be; the
    // sparse copy of the entries lies beside it while the repair runs.
    [[nodiscard]] RepairOutcome repairOverNetwork(engine::RunWorker& worker, std::size_t slot,
                                                  const std::string& cachePath,
                                                  const model::TbxDownload& job,
                                                  int installedVersion);

  private:
    struct Damage;
    // The package's damaged files; none when the repair ends here (outcome
    // says how: intact, or no fit).
    [[nodiscard]] std::optional<Damage> findDamage(engine::RunReport& report,
                                                   const model::TbxDownload& job,
                                                   int installedVersion, RepairOutcome& outcome);
    // Rewrites one damaged file from reader (not read when only its mode is
    // wrong). Empty when it is as the ledger says now; else why not, and
    // whether the package's bytes were what did not fit.
    [[nodiscard]] std::optional<std::string> rewrite(engine::RunReport& report,
                                                     PackageReader& reader, const LedgerFile& file,
                                                     const DamagedFile& damaged,
                                                     const std::string& origin, bool& wrongBytes);

    const model::Folders& folders_;
    Ledger& ledger_;
    base::Log& log_;
};

} // namespace pelorin::install
