/*
 * Keeps the package jobs in a fixed array and works out what a row choice or the next run amounts
 * to. The loops that change or count jobs cover the whole array and test InUse, since Reset leaves
 * the codes and names of earlier jobs behind. iState decides what runs, dState shows progress, and
 * oiState with oNoCache hold the values that Update puts back.
 */
#include "model/JobTable.h"

#include "base/Files.h"
#include "base/TextUtil.h"

namespace pelorin::model {

JobTable::JobTable() {
    Reset();
}

void JobTable::Reset() {
    for (auto& job : slots_) {
        job.InUse = false;
        job.Installed = false;
        job.NoCache = false;
        job.Size = 0;
        job.Downloaded = 0;
    }
}

std::vector<TbxDownload> JobTable::copySlots() const {
    return {slots_.begin(), slots_.end()};
}

void JobTable::restoreSlots(const std::vector<TbxDownload>& slots) {
    // The shorter of the two sets the end: with 3 saved slots, slots 3 to 200 keep what they hold.
    for (std::size_t i = 0; i < slots_.size() && i < slots.size(); ++i)
        slots_[i] = slots[i];
}

std::optional<RowStyle> JobTable::ApplyRowAction(int32_t productIndex, RowAction action) {
    using A = RowAction;
    bool any = false;
    for (auto& job : slots_) {
        if (!job.InUse || job.ProductIndex != productIndex)
            continue;
        any = true;
        if (action == A::UpToDate) {
            job.iState = IState::isUpToDate;
            job.dState = DState::dsCompleted;
        } else if (action == A::Skip) {
            job.iState = IState::isSkip;
            job.dState = DState::dsSkipped;
        } else if (action == A::Update) {
            job.iState = job.oiState.load();
            job.dState = DState::dsPending;
            job.NoCache = job.oNoCache;
        } else {
            // Install passes both tests below without a match and keeps NoCache as an earlier
            // action left it.
            job.iState = IState::isRun;
            job.dState = DState::dsPending;
            if (action == A::Repair)
                job.NoCache = false;
            else if (action == A::ReInstall)
                job.NoCache = true;
        }
    }
    if (!any)
        return std::nullopt;
    return (action == A::UpToDate || action == A::Skip) ? RowStyle::Done : RowStyle::Pending;
}

int64_t JobTable::ActualInstallSize() const {
    int64_t total = 0;
    for (const auto& job : slots_)
        if (job.InUse && job.iState == IState::isRun)
            total += job.Size;
    return total;
}

bool JobTable::HasRunnableJob() const {
    for (const auto& job : slots_)
        if (job.InUse && job.iState == IState::isRun)
            return true;
    return false;
}

int JobTable::CountPending() const {
    int count = 0;
    for (const auto& job : slots_) {
        // Loaded once, so both comparisons below see the same code even if another thread stores a
        // new one in between.
        const IState state = job.iState;
        if (job.InUse && !job.Installed && (state == IState::isRun || state == IState::isSkip))
            ++count;
    }
    return count;
}

std::string PackageFileName(const TbxDownload& job) {
    return job.dName + (job.SoundsOnly ? ".bxp3" : ".bxp4");
}

} // namespace pelorin::model
