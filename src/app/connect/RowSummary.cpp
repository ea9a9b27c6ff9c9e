#include "app/connect/RowSummary.h"

#include "base/PrintableText.h"
#include "base/TextUtil.h"
#include "model/JobTable.h"

namespace pelorin::app {

namespace {

// A tooltip taller than the screen helps nobody; a product has a few packages.
constexpr int ToolTipLines = 12;

} // namespace

std::string Megabytes(std::int64_t kb) {
    return base::FormatFixed(static_cast<double>(kb) / 1024.0, 2) + "MB";
}

std::vector<const model::TbxDownload*> PackagesOf(const model::JobTable& jobs, int productIndex) {
    std::vector<const model::TbxDownload*> packages;
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount && jobs[slot].InUse; ++slot)
        if (jobs[slot].ProductIndex == productIndex)
            packages.push_back(&jobs[slot]);
    return packages;
}

std::string ConnectVerdict(int pending, std::int64_t installSizeKb, std::size_t missing,
                           bool offline) {
    // Up-to-date is only said of products that were looked at.
    if (pending == 0 && missing > 0)
        return "Not every product could be checked (" + std::to_string(missing) +
               " missing). Click [Connect] again later.";
    if (pending == 0)
        return "Your installation is up-to-date.";
    // Offline nothing is downloaded: the packages come from the cache.
    if (offline)
        return "New files available (" + Megabytes(installSizeKb) +
               "). Click [Start Install] to install them from the offline package.";
    return "New files available (" + Megabytes(installSizeKb) +
           "). Click [Start Install] to proceed with download and installation.";
}

std::string SelectionVerdict(const model::JobTable& jobs, std::size_t missing, bool offline) {
    if (jobs.HasRunnableJob())
        return ConnectVerdict(1, jobs.ActualInstallSize(), missing, offline);
    // Work was on offer and the user set it aside: that is no "up-to-date".
    if (jobs.CountPending() > 0)
        return "Nothing is chosen to install. Pick an action in a row to install it.";
    return ConnectVerdict(0, 0, missing, offline);
}

std::string RowToolTip(const model::JobTable& jobs, int productIndex) {
    std::string text;
    int lines = 0, more = 0;
    for (const model::TbxDownload* package : PackagesOf(jobs, productIndex)) {
        const model::TbxDownload& job = *package;
        if (lines == ToolTipLines) {
            ++more;
            continue;
        }
        if (!text.empty())
            text += "\n";
        // The package's own name where the manifest gives one; its identifier else.
        const std::string& name = job.ProductName.empty() ? job.dName : job.ProductName;
        text += base::PrintableText(base::Shortened(name)) + ": version " +
                std::to_string(job.Version) + ", " + Megabytes(job.Size) +
                (job.Installed ? " (installed)" : "");
        ++lines;
    }
    if (more > 0)
        text += "\n\u2026 and " + std::to_string(more) + " more.";
    return text;
}

} // namespace pelorin::app
