// local-install HOME PACKAGE NAME VERSION: installs one package file into the
// manager's folders below HOME as a run does (unpacked by the package
// installer, recorded in the installed-file ledger, then in installer.ini),
// without a server. Makes installations for bench/verify.sh.

#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "engine/worker/RunReport.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerKeeping.h"
#include "install/package/PackageInstaller.h"
#include "install/run/InstallRecord.h"
#include "model/Folders.h"
#include "model/Switches.h"
#include "model/TbxDownload.h"

#include <cstdio>
#include <string>

using namespace pelorin;

namespace {

// Gives the installer somewhere to report to outside a run: error texts go to stderr as they come
// in, and the last action is dropped because nothing here displays it.
class PrintedReport final : public engine::RunReport {
  public:
    void setLastAction(const std::string&) override {}
    void AddError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

} // namespace

// Exits with 2 on a wrong argument count and with 1 as soon as a step fails; a later step runs
// only when those checked before it succeeded.
int main(int argc, char* argv[]) {
    if (argc != 5) {
        std::fputs("usage: local-install HOME PACKAGE NAME VERSION\n", stderr);
        return 2;
    }
    model::Folders folders = model::MakeFolders(argv[1], "");
    folders.Cache = folders.Data + "/cache";
    for (const std::string& folder : {folders.Installer, folders.Cache})
        if (!base::CreateFolder(folder)) {
            std::fprintf(stderr, "cannot create %s\n", folder.c_str());
            return 1;
        }
    base::Log log;
    base::IniFile installerIni;
    (void)installerIni.open(folders.InstallerIniPath());
    install::Ledger ledger;
    install::OpenLedgerAtStartup(ledger, folders, log);
    // Opening returns no status that is looked at here, so this is where a failure shows. It is
    // checked before the installation, so that no package is unpacked without a ledger to record
    // it in.
    if (!ledger.isOpen()) {
        std::fputs("the ledger cannot be opened\n", stderr);
        return 1;
    }
    model::Switches switches;
    install::PackageInstaller installer(folders, switches, installerIni, log);
    model::TbxDownload job;
    job.dName = argv[3];
    job.Version = std::stoi(argv[4]);
    job.Target = "MAIN";
    job.ProductName = "Pelorin 4";
    PrintedReport report;
    // A failed installation returns here, before the ledger and installer.ini are given a record
    // of it.
    if (base::Status installed = installer.InstallPackage(report, argv[2], job); !installed.ok()) {
        std::fprintf(stderr, "%s\n", installed.message().c_str());
        return 1;
    }
    // Without a file list the ledger step is skipped, yet the job is still recorded in
    // installer.ini below.
    if (auto files = installer.takeInstalledFiles())
        install::RecordInLedger(ledger, *files, log);
    // Comes last, so a failure here exits with 1 although the package is already installed.
    if (base::Status recorded = install::RecordInstalled(installerIni, job, false, log);
        !recorded.ok()) {
        std::fprintf(stderr, "%s\n", recorded.message().c_str());
        return 1;
    }
    return 0;
}
