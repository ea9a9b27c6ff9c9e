#pragma once

#include "base/Result.h"
#include "engine/worker/RunReport.h"
#include "engine/worker/RunResult.h"
#include "install/ledger/LedgerRecords.h"
#include "model/Fwd.h"

#include <optional>
#include <string>

namespace pelorin::install {

// Installs one package file of the cache folder for the run (the
// installation run). The installation engine implements it; the worker only calls it.
class PackageInstall {
  public:
    virtual ~PackageInstall() = default;
    // Fine when the package counts as installed. Logs its own steps. A
    // failure's message is what the run's error text gains for the package:
    // a line for every failure on the way ("[Pkg.bxp4] Unsafe entry name
    // [...]"), the lines joined by CR LF as in the error text itself; its
    // code is that of the first failure.
    [[nodiscard]] virtual base::Status InstallPackage(engine::RunReport& worker,
                                                      const std::string& packagePath,
                                                      const model::TbxDownload& job) = 0;
    // True when an installed package's files only reach their place through
    // the elevated step at the end of the run (a staged archive): the run
    // then leaves its record to that step's outcome.
    [[nodiscard]] virtual bool placedByElevatedStep(const model::TbxDownload& job) const = 0;
    // What the packages installed since clearStaged() left for the elevated step.
    [[nodiscard]] virtual engine::StagedForElevation staged() const { return {}; }
    virtual void clearStaged() {}
    // What the last InstallPackage wrote, when it succeeded and wrote files
    // of an installation (not in packaging mode), for the ledger; taken once.
    [[nodiscard]] virtual std::optional<PackageFiles> takeInstalledFiles() { return std::nullopt; }
};

} // namespace pelorin::install
