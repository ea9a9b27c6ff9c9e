/*
 * Ties the ledger to an install run: it is opened and checked against installer.ini at start-up,
 * then given each package's files. Failures are logged and not returned, so a ledger that can't be
 * kept doesn't stop the caller.
 */
#include "install/ledger/LedgerKeeping.h"

#include "base/Clock.h"
#include "base/IniDocument.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerRoots.h"
#include "install/run/InstallRecord.h"

#include <chrono>
#include <thread>

namespace pelorin::install {

void OpenLedgerAtStartup(Ledger& ledger, const model::Folders& folders, base::Log& log) {
    ledger.close();
    if (base::Status opened =
            ledger.open(LedgerPath(folders), base::SqliteDatabase::Open::CreateIfMissing);
        !opened.ok()) {
        log.WriteLog("Installed-file ledger not kept: " + opened.message());
        return;
    }
    // The records as they are on disk: those are what a crash left behind.
    base::IniFile installerIni;
    // Without readable records nothing is reconciled, since every package would look unrecorded
    // and be dropped. The ledger stays open.
    if (base::Status read = installerIni.open(folders.InstallerIniPath()); !read.ok()) {
        log.WriteLog("Installed-file ledger not checked: " + read.message());
        return;
    }
    base::Result<std::vector<std::string>> rolledBack =
        ledger.reconcile([&installerIni](const std::string& package) {
            return RecordedVersion(installerIni, package, false);
        });
    if (!rolledBack.ok()) {
        log.WriteLog("Installed-file ledger not kept: " + rolledBack.message());
        // Once closed, the ledger makes RecordInLedger return without doing anything.
        ledger.close();
        return;
    }
    for (const std::string& package : rolledBack.value())
        log.WriteLog("Installed-file ledger: [" + package + "] was never recorded as installed");
}

void RecordInLedger(Ledger& ledger, const PackageFiles& files, base::Log& log) {
    if (!ledger.isOpen())
        return;
    base::Status recorded = ledger.record(files, LedgerPauseFromEnvironment());
    if (recorded.ok())
        return;
    log.WriteLog("Installed files not recorded [" + files.package + "]: " + recorded.message());
    // The failed record() left any earlier rows of the package in place, and they may no longer
    // match the files on disk, so they are removed.
    if (base::Status removed = ledger.remove(files.package); !removed.ok())
        log.WriteLog("Installed-file ledger not kept: " + removed.message());
}

Ledger::Checkpoint LedgerPauseFromEnvironment() {
    const std::chrono::milliseconds pause =
        base::PauseFromEnvironment("PELORIN_LEDGER_STEP_PAUSE_MS");
    if (pause.count() == 0)
        return {};
    // The pause is captured by value because the callback outlives this function. It applies at
    // all three steps, so 200 ms adds 600 ms to a complete record().
    return [pause](Ledger::Step) { std::this_thread::sleep_for(pause); };
}

std::map<std::string, int> InstalledRecords(const base::IniFile& installerIni) {
    std::map<std::string, int> records;
    const base::IniDocument document(installerIni.text());
    const std::string section = RecordSection(false);
    bool inSection = false;
    document.forEach([&](const base::IniDocument::Entry& e) {
        if (e.header) {
            // Each header switches the flag on or off, ignoring case, so entries count only until
            // the next header.
            inSection = base::ToLower(std::string(e.name)) == base::ToLower(section);
            return;
        }
        // Values that aren't integers are skipped. For a repeated key the first valid one wins:
        // "A=x", "A=3", "A=5" gives 3.
        int version = -1;
        if (inSection && base::ParseInt32(std::string(e.value), version) &&
            !records.count(std::string(e.name)))
            records.emplace(std::string(e.name), version);
    });
    return records;
}

} // namespace pelorin::install
