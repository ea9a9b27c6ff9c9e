#pragma once

#include "base/Result.h"
#include "model/Fwd.h"

#include <cstdint>
#include <string>

namespace pelorin::install {

// The cache folder's rules: where a package file is kept, when a kept one is
// taken instead of a download, and the partial files downloads go on from.

// A package file smaller than this is an error page, not a package.
inline constexpr std::int64_t MinimumPackageBytes = 800;

// Where the run keeps the job's package file.
[[nodiscard]] std::string CachedPackagePath(const std::string& cacheFolder,
                                            const model::TbxDownload& job);

// The run takes the job's package from the cache at cachedPath (when it is
// sound) instead of downloading it: a job that may use the cache outside
// packaging mode, or any job offline, whose file is there.
[[nodiscard]] bool MayReuseCachedPackage(const model::TbxDownload& job,
                                         const std::string& cachedPath, bool packaging,
                                         bool offline);

// The file a download streams into until it is complete, kept across runs so
// the next one can go on from its end ("PL4_Core.bxp4.v3.part"). Its name can
// never be taken for a cached package, and it carries the version: the bytes
// of a version are never continued with those of another.
[[nodiscard]] std::string PartialPath(const std::string& cachePath, std::int64_t version);

// A partial file of another version of the package (one published while the
// download was half way) can never be continued: it goes, with its record.
void RemoveOtherPartials(const std::string& cachePath, const std::string& partPath);

// A complete download becomes the cached package: its bytes reach the disk
// before the name does, so a crash leaves either no package or a whole one.
[[nodiscard]] base::Status StoreInCache(const std::string& partPath, const std::string& cachePath);

void RemoveFile(const std::string& path);

} // namespace pelorin::install
