#pragma once

#include "base/Fwd.h"
#include "engine/worker/JobRun.h"

namespace pelorin::install {

class Ledger;
class PackageInstall;

// The installation run: walks the job table from slot 0, takes each selected
// package file from the cache folder or downloads it there, checks it, and
// hands it to package installation, which records what it installed. A
// package unpacks on a thread of its own while the next one downloads; the
// log, the error text, the records and "error.txt" keep the order of one
// package after the other.
class PackageRun final : public engine::JobRun {
  public:
    // overlap false: each package is unpacked before the next download starts.
    // ledger: where installed packages record their files before their
    // version goes into installer.ini; none, or a closed one, records nothing.
    PackageRun(PackageInstall& installer, base::IniFile& installerIni, bool overlap = true,
               Ledger* ledger = nullptr);
    PackageRun(const PackageRun&) = delete;
    PackageRun& operator=(const PackageRun&) = delete;

    engine::StagedForElevation run(engine::RunWorker& worker,
                                   const engine::RunInputs& inputs) override;

  private:
    class Pass;

    PackageInstall& installer_;
    base::IniFile& installerIni_; // written only by the unpacking, one package at a time
    const bool overlap_;
    Ledger* ledger_; // written only by the unpacking, like installerIni_
};

} // namespace pelorin::install
