/*
 * Lists the jobs of a run that did not reach their end state and words each for the report.
 * Reading stops at the first slot not in use, so jobs must fill the table from the front without
 * gaps.
 */
#include "cli/UnfinishedJobs.h"

namespace pelorin::cli {

std::vector<UnfinishedJob> UnfinishedJobs(const model::JobTable& jobs, bool packaging) {
    std::vector<UnfinishedJob> unfinished;
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount && jobs[slot].InUse; ++slot) {
        const model::TbxDownload& job = jobs[slot];
        if (job.iState != model::IState::isRun)
            continue;
        const model::DState state = job.dState;
        // A packaging run also accepts dsInstalling as an end state; in any other run a job left
        // there is reported.
        if (state == model::DState::dsCompleted || (packaging && state == model::DState::dsInstalling))
            continue;
        unfinished.push_back({job.ProductName, job.dName, state});
    }
    return unfinished;
}

std::string DownloadStateName(model::DState dState) {
    switch (dState) {
    case model::DState::dsPending:
        return "Pending";
    case model::DState::dsDownloading:
        return "Downloading";
    case model::DState::dsCompleted:
        return "Completed";
    case model::DState::dsSkipped:
        return "Skipped";
    case model::DState::dsInstalling:
        return "Installing";
    case model::DState::dsFailed:
        return "Failed";
    }
    // Reached only by a value outside the cases above, which is then shown by its number.
    return "state " + std::to_string(static_cast<int>(dState));
}

std::string UnfinishedLine(const UnfinishedJob& job, bool packaging) {
    return std::string(packaging ? "Not packaged: " : "Not installed: ") + job.productName + " [" +
           job.packageName + "]: " + DownloadStateName(job.dState);
}

} // namespace pelorin::cli
