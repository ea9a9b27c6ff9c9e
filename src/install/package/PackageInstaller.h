#pragma once

#include "base/Fwd.h"
#include "base/Result.h"
#include "install/package/PackageInstall.h"
#include "model/Folders.h"
#include "model/Switches.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace pelorin::install {

// The package kinds that are staged as archives in the installer folder (the
// plug-ins "MACPL" and the application "MACAPP") instead of being unpacked;
// the elevated step at the end of the run moves them into the system folders.
[[nodiscard]] bool IsStagedArchiveTarget(const std::string& target);

// Installs package files of the cache folder: unpacks them entry by entry
// into the product's folders, or stages the plug-in and application archives
// in the installer folder for the elevated step at the end of the run.
//
// Runs on the worker thread. Package files and their entries are streamed:
// memory use does not grow with their size. Entry names come from the
// package file and are never trusted to stay below their folder.
class PackageInstaller final : public PackageInstall {
  public:
    // Folders and switches are read at each use (the run start moves the
    // cache folder); installer.ini's UsePL3 is read for every sound entry.
    PackageInstaller(const model::Folders& folders, const model::Switches& switches,
                     base::IniFile& installerIni, base::Log& log);
    PackageInstaller(const PackageInstaller&) = delete;
    PackageInstaller& operator=(const PackageInstaller&) = delete;

    [[nodiscard]] base::Status InstallPackage(engine::RunReport& worker,
                                              const std::string& packagePath,
                                              const model::TbxDownload& job) override;
    // The plug-in and application archives, and the AAX packages whose
    // bundles went into the AAX archive: moved by the elevated step.
    [[nodiscard]] bool placedByElevatedStep(const model::TbxDownload& job) const override;

    // Set when a run staged "pl4_plugins.zip" / "pl4_aps.zip"; the run driver
    // clears them at Start Installation and reads them at the end of the run.
    [[nodiscard]] bool pluginArchiveStaged() const;
    [[nodiscard]] bool apsArchiveStaged() const;
    void clearStagedFlags();
    [[nodiscard]] engine::StagedForElevation staged() const override;
    void clearStaged() override { clearStagedFlags(); }
    [[nodiscard]] std::optional<PackageFiles> takeInstalledFiles() override;

  private:
    class Run;

    // Writes the mono companion of a stereo sample just saved in the folder,
    // unless a file of that name is there already.
    // written: the companion's record, kept when it was there already.
    [[nodiscard]] base::Status ConvertStereoToMono(engine::RunReport& worker, int folderFd,
                                                   const std::string& stereoName,
                                                   const std::string& stereoPath,
                                                   LedgerFile& written);
    void log(const std::string& text);

    const model::Folders& folders_;
    const model::Switches& switches_;
    base::IniFile& installerIni_;
    base::Log& log_;
    // Written by the worker during a run; read by the window's thread after
    // the run has ended (and cleared by it before the next one).
    std::atomic<bool> PluginArchiveStaged{false};
    std::atomic<bool> APSArchiveStaged{false};
    // The worker's: set by InstallPackage, taken right after it.
    std::optional<PackageFiles> installedFiles_;
    // The bundles in the AAX archive: written by the package unpacking,
    // read by the window's thread after the run (and cleared before the next).
    mutable std::mutex aaxMutex_;
    std::vector<engine::StagedBundle> aaxBundles_; // under aaxMutex_
};

} // namespace pelorin::install
