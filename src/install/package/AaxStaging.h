#pragma once

#include "base/Result.h"
#include "engine/worker/RunResult.h"
#include "install/package/PackageIndex.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelorin::install {

// The AAX plug-in packages ("PL4_AAX", "SQ5_AAX") unpack into the cache
// folder: only the elevated step may write the system's AAX folder. Their
// bundles travel to it like the plug-in archive's, in one archive staged in
// the installer folder: "pl4_aax.zip", holding "pl4_aax/<bundle>/..." for
// every AAX package of the run.
inline constexpr std::string_view kAaxArchive = "pl4_aax.zip";
inline constexpr std::string_view kAaxArchiveFolder = "pl4_aax";

// Whether a package file name (or package name) makes an AAX package: it
// holds "AAX", case-sensitive.
[[nodiscard]] bool IsAaxPackage(std::string_view packageFileName);

// The names of the ".aaxplugin" bundles at the top of the package's entries
// ("SQ5.aaxplugin\Contents\..."), each once, in index order.
[[nodiscard]] std::vector<std::string> AaxBundlesOf(const std::vector<PackageEntry>& entries);

// Writes the archive at zipPath (atomically): every bundle below
// "pl4_aax/<name>/", its folders, files (0755 with an execute bit, else 0644)
// and links as they are, never following one.
[[nodiscard]] base::Status WriteAaxArchive(const std::string& zipPath,
                                           const std::vector<engine::StagedBundle>& bundles);

} // namespace pelorin::install
