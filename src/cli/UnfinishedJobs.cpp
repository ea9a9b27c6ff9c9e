#include "cli/UnfinishedJobs.h"

namespace pelorin::cli {

std::vector<UnfinishedJob> UnfinishedJobs(const model::JobTable& jobs, bool packaging) {
    std::vector<UnfinishedJob> unfinished;
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount && jobs[slot].InUse; ++slot) {
        const model::TbxDownload& job = jobs[slot];
        if (job.iState != model::isRun)
            continue;
        const std::int32_t state = job.dState;
        if (state == model::dsCompleted || (packaging && state == model::dsInstalling))
            continue;
        unfinished.push_back({job.ProductName, job.dName, state});
    }
    return unfinished;
}

std::string DownloadStateName(std::int32_t dState) {
    switch (dState) {
    case model::dsPending:
        return "Pending";
    case model::dsDownloading:
        return "Downloading";
    case model::dsCompleted:
        return "Completed";
    case model::dsSkipped:
        return "Skipped";
    case model::dsInstalling:
        return "Installing";
    case model::dsFailed:
        return "Failed";
    }
    return "state " + std::to_string(dState);
}

std::string UnfinishedLine(const UnfinishedJob& job, bool packaging) {
    return std::string(packaging ? "Not packaged: " : "Not installed: ") + job.productName + " [" +
           job.packageName + "]: " + DownloadStateName(job.dState);
}

} // namespace pelorin::cli
