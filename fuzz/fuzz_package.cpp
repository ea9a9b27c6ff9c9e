// The package reader and the installer's unpacking: the index, the inflate of
// every entry (corrupt, truncated or oversized), and the entry rules that keep
// every file below its destination folder.

#include "FuzzScratch.h"

#include "base/IniFile.h"
#include "base/Log.h"
#include "engine/worker/RunReport.h"
#include "install/package/PackageInstaller.h"
#include "install/package/PackageReader.h"
#include "model/Folders.h"
#include "model/Switches.h"
#include "model/TbxDownload.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::install;

namespace {

class QuietReport final : public RunReport {
  public:
    void setLastAction(const std::string&) override {}
    void AddError(const std::string&) override {}
};

// Where each entry lands depends on the package's target and, for some, its
// file name; the first input byte picks them.
struct Kind {
    const char* target;
    const char* fileName;
};
constexpr std::array<Kind, 6> Kinds{{{"MAIN", "Pkg.bxp4"},
                                     {"TOP", "Top.bxp4"},
                                     {"MACAU", "Au.bxp4"},
                                     {"MACVST", "Vst.bxp4"},
                                     {"AAX", "PkgAAX.bxp4"},
                                     {"MAIN", "Sounds.bxp3"}}};

// Reads the package on its own, as bxp and the installer's checks do; an
// entry's inflated size is bounded by what the stream can hold.
void ReadAlone(const std::string& path) {
    PackageReader reader;
    if (!reader.open(path).ok())
        return;
    (void)CheckPackageEntryNames(reader.entries());
    for (const PackageEntry& entry : reader.entries()) {
        (void)PackageEntryLandingKey(entry.name);
        std::uint64_t total = 0;
        std::uint64_t inflated = 0;
        const Status st = reader.inflate(
            entry,
            [&](std::string_view piece) {
                total += piece.size();
                return total <= 64u * 1024 * 1024;
            },
            &inflated);
        if (st.ok() && inflated != total)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzScratch scratch;
    if (size < 1)
        return 0;
    const Kind kind = Kinds[data[0] % Kinds.size()];
    const bool soundsOnly = (data[0] / Kinds.size()) % 2 == 1;
    const bool usePL3 = (data[0] / Kinds.size() / 2) % 2 == 1;
    ++data;
    --size;

    scratch.reset();
    const std::string root = scratch.path();
    Folders folders = MakeFolders(root + "/home", root + "/system");
    folders.PreviousVersionData = root + "/pl3data";
    Switches switches;
    switches.InstallAAX = true;
    IniFile installerIni;
    (void)installerIni.writeBool("General", "UsePL3", usePL3);
    Log log; // not opened: lines go nowhere
    PackageInstaller installer(folders, switches, installerIni, log);
    folders.Cache = folders.Data + "/cache";
    std::filesystem::create_directories(folders.Cache);
    std::filesystem::create_directories(folders.Installer);

    const std::string packagePath = folders.Cache + "/" + kind.fileName;
    WriteFuzzInput(packagePath, data, size);
    ReadAlone(packagePath);

    QuietReport report;
    TbxDownload job;
    job.Target = kind.target;
    job.dName = "Pkg";
    job.SoundsOnly = soundsOnly;
    (void)installer.InstallPackage(report, packagePath, job);
    scratch.checkContained();
    return 0;
}
