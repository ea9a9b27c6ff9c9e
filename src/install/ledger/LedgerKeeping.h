#pragma once

#include "base/Fwd.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerRecords.h"
#include "model/Folders.h"

#include <map>
#include <string>

namespace pelorin::install {

// How the manager keeps its ledger. None of it ever fails an installation:
// a ledger that cannot be opened, is damaged or cannot be written is logged,
// and the manager goes on without it (verify then cannot vouch for the
// packages concerned).

// At start-up: opens (or makes) the ledger beside installer.ini and rolls back
// every version that installer.ini on disk does not record. An installer.ini
// that cannot be read rolls nothing back.
void OpenLedgerAtStartup(Ledger& ledger, const model::Folders& folders, base::Log& log);

// Records what a package installed, before its version goes into
// installer.ini. When that fails, the package's earlier rows go too, so the
// ledger never vouches for files it no longer describes. Each step of the
// write is held as LedgerPauseFromEnvironment says.
void RecordInLedger(Ledger& ledger, const PackageFiles& files, base::Log& log);

// The pause the kill check asks for (PELORIN_LEDGER_STEP_PAUSE_MS, in ms):
// each step of a package's record (its transaction begun, its rows written,
// committed) held that long, so that tools/kill-run.sh can kill a run there.
// Empty when the variable is not set.
[[nodiscard]] Ledger::Checkpoint LedgerPauseFromEnvironment();

// The installed packages installer.ini records: name and version.
[[nodiscard]] std::map<std::string, int> InstalledRecords(const base::IniFile& installerIni);

} // namespace pelorin::install
