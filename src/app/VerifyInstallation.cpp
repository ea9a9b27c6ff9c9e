/*
 * Settles the folders first, then compares the installed-file ledger with the versions recorded in
 * installer.ini. Each stage feeds the next: the ini yields the library folder and the versions,
 * and the versions steer the ledger's roll-back before any file is checked. A stage that cannot go
 * on returns early with report.reason set.
 */
#include "app/VerifyInstallation.h"

#include "app/library/LibraryFolder.h"

#include "base/Files.h"
#include "base/IniFile.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerKeeping.h"
#include "install/ledger/LedgerRoots.h"
#include "install/run/InstallRecord.h"
#include "model/Folders.h"

namespace pelorin::app {

install::VerifyReport VerifyInstallation(const ProgramSettings& settings, const std::string& home,
                                         const std::vector<std::string>& products,
                                         const install::VerifyProgress& progress) {
    install::VerifyReport report;
    model::Folders folders = model::MakeFolders(home, settings.SystemRoot);
    // The sound data shared with the previous generation is found where the
    // start-up finds it.
    if (const std::string pl3Ini = folders.PreviousVersion + "/pelorin3.ini";
        base::FileExists(pl3Ini)) {
        base::IniFile previous;
        // A pelorin3.ini that does not open is passed over, leaving PreviousVersionData as
        // MakeFolders set it; it does not end the check.
        if (previous.open(pl3Ini).ok())
            folders.PreviousVersionData = previous.readString("General", "DataPath", "");
    }
    if (!base::FileExists(folders.InstallerIniPath())) {
        report.reason = "nothing is installed";
        return report;
    }
    base::IniFile installerIni;
    if (base::Status read = installerIni.open(folders.InstallerIniPath()); !read.ok()) {
        report.reason = "installer.ini cannot be read: " + read.message();
        return report;
    }
    // Data has to be settled before Cache, which is built from it: a library in /mnt/lib gives
    // /mnt/lib/cache.
    folders.Data = LibraryFolderInUse(installerIni, folders.Data);
    folders.Cache = folders.Data + "/cache";
    const std::map<std::string, int> installed = install::InstalledRecords(installerIni);
    if (installed.empty()) {
        report.reason = "nothing is installed";
        return report;
    }
    install::Ledger ledger;
    if (base::Status opened =
            ledger.open(install::LedgerPath(folders), base::SqliteDatabase::Open::ExistingOnly);
        !opened.ok()) {
        report.reason = "no installed-file ledger: " + opened.message();
        return report;
    }
    base::Result<std::vector<std::string>> rolledBack =
        ledger.reconcile([&installed](const std::string& package) {
            // -1 means installer.ini has no record of the package, which keeps it distinct from a
            // recorded 0.
            auto found = installed.find(package);
            return found == installed.end() ? -1 : found->second;
        });
    if (!rolledBack.ok()) {
        report.reason = "the installed-file ledger cannot be read: " + rolledBack.message();
        return report;
    }
    // The verifier is built last so that it gets the corrected Data and Cache.
    return install::InstallationVerifier(folders).verify(ledger, installed, products, progress);
}

} // namespace pelorin::app
