/*
 * Names the package file and its partial downloads within the cache folder and moves or deletes
 * them there, keeping no state between calls. A download streams into the name PartialPath gives,
 * RemoveOtherPartials clears what other versions left beside it, and StoreInCache renames the full
 * file to its final name.
 */
#include "install/run/PackageCache.h"

#include "base/Files.h"
#include "base/TextUtil.h"
#include "engine/download/RangeRecord.h"
#include "model/JobTable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace pelorin::install {

namespace fs = std::filesystem;

std::string CachedPackagePath(const std::string& cacheFolder, const model::TbxDownload& job) {
    // Only the name is the manifest's, written with either separator; the
    // folder is a path of this machine, whose names may hold a "\".
    return cacheFolder + "/" + base::FixPath(model::PackageFileName(job));
}

bool MayReuseCachedPackage(const model::TbxDownload& job, const std::string& cachedPath,
                           bool packaging, bool offline) {
    // Offline outweighs both NoCache and packaging, as nothing can be downloaded then. The disk is
    // asked only when the flags allow reuse.
    return ((!job.NoCache && !packaging) || offline) && base::FileExists(cachedPath);
}

std::string PartialPath(const std::string& cachePath, std::int64_t version) {
    return cachePath + ".v" + std::to_string(version) + ".part";
}

void RemoveOtherPartials(const std::string& cachePath, const std::string& partPath) {
    const fs::path cache(cachePath);
    // For "PL4_Core.bxp4" the prefix is "PL4_Core.bxp4.v", which neither the cached package nor a
    // partial of "PL4_Core2.bxp4" starts with.
    const std::string prefix = cache.filename().string() + ".v";
    const std::string kept = fs::path(partPath).filename().string();
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(cache.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name != kept && name != engine::RangeRecordPath(kept) &&
            base::StartsWith(name, prefix) &&
            (base::EndsWith(name, ".part") || base::EndsWith(name, ".part.ranges")))
            RemoveFile(entry.path().string());
    }
}

base::Status StoreInCache(const std::string& partPath, const std::string& cachePath) {
    if (base::Status synced = base::SyncFile(partPath); !synced.ok())
        return synced;
    if (::rename(partPath.c_str(), cachePath.c_str()) != 0) {
        // The reason is copied before RemoveFile runs, since its system calls may overwrite errno.
        const std::string reason = std::strerror(errno);
        RemoveFile(partPath);
        return base::Status::Fail(base::ErrorCode::Disk,
                                  "cannot store " + cachePath + ": " + reason);
    }
    return {};
}

void RemoveFile(const std::string& path) {
    // The error code overload keeps a failed removal from throwing; the result is dropped, and a
    // file already gone is no error.
    std::error_code ec;
    fs::remove(path, ec);
}

} // namespace pelorin::install
