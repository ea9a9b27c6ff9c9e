/*
 * Estimates the disk space a run needs from its job table, with helpers to compare file systems
 * and to show byte counts in megabytes.
 */
#include "app/run/DiskSpace.h"

#include "base/Files.h"
#include "base/TextUtil.h"
#include "install/package/PackageInstaller.h"
#include "install/run/PackageCache.h"
#include "model/JobTable.h"

#include <sys/stat.h>

namespace pelorin::app {

SpaceNeeded SpaceForRun(const model::JobTable& jobs, const std::string& cacheFolder, bool packaging,
                        bool offline, const RecordedVersion& recorded) {
    SpaceNeeded need;
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount; ++slot) {
        const model::TbxDownload& job = jobs[slot];
        // The first unused slot ends the table, so jobs must fill it from the front.
        if (!job.InUse)
            break;
        if (job.iState != model::IState::isRun || job.Size <= 0)
            continue;
        // Size counts units of 1000 bytes, so 2500 gives 2,500,000; the cast comes first to
        // multiply in 64 bits.
        const auto bytes = static_cast<std::uint64_t>(job.Size) * 1000;
        const bool fromCache = install::MayReuseCachedPackage(
            job, install::CachedPackagePath(cacheFolder, job), packaging, offline);
        if (!fromCache && !offline)
            need.download += bytes;
        if (packaging || (!fromCache && offline))
            continue; // nothing is installed
        // Staged archives count whatever is on record. Without a recorded callback, each other
        // package counts as not installed.
        if (install::IsStagedArchiveTarget(job.Target))
            need.staged += bytes;
        else if (!recorded || recorded(job.dName) == -1)
            need.unpacked += bytes;
    }
    return need;
}

bool SameFileSystem(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // A folder that stat cannot reach makes the answer false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

std::uint64_t Megabytes(std::uint64_t bytes) {
    // 1,000,000 bytes give 1, 1,000,001 give 2, and 0 stays 0.
    return (bytes + 999'999) / 1'000'000;
}

} // namespace pelorin::app
