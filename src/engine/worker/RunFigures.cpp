/*
 * Condenses the job table and the worker's progress into one snapshot and words it as a status
 * line. FigureRun does the counting and the estimates; percent and text only read the stored
 * fields. Units are decimal, 1 MB being 1,000,000 bytes and 1 kB 1000. Waiting times are rounded
 * up, while the percentage and whole megabytes are cut.
 */
#include "engine/worker/RunFigures.h"

#include "base/TextUtil.h"
#include "model/JobTable.h"

#include <algorithm>
#include <cmath>

namespace pelorin::engine {

namespace {

constexpr std::int64_t Megabyte = 1'000'000;

// Both figures with the precision the larger one needs: "0.4 of 3.2 MB",
// "340 of 900 MB".
std::string MegabytesOf(std::int64_t done, std::int64_t total) {
    if (total < 10 * Megabyte)
        return base::FormatFixed(double(done) / Megabyte, 1) + " of " +
               base::FormatFixed(double(total) / Megabyte, 1) + " MB";
    return std::to_string(done / Megabyte) + " of " + std::to_string(total / Megabyte) + " MB";
}

std::string MegabytesAt(std::int64_t bytes) {
    if (bytes < 10 * Megabyte)
        return base::FormatFixed(double(bytes) / Megabyte, 1) + " MB";
    return std::to_string(bytes / Megabyte) + " MB";
}

std::string TimeLeft(std::int64_t seconds) {
    if (seconds < 60)
        return std::to_string(seconds) + " s left";
    // Rounded up to whole minutes before the split into hours: 61 s gives "2 min left", and 3541 s
    // gives 60 minutes, shown as "1 h 00 min left".
    const std::int64_t minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return std::to_string(minutes) + " min left";
    const std::int64_t m = minutes % 60;
    return std::to_string(minutes / 60) + " h " + (m < 10 ? "0" : "") + std::to_string(m) +
           " min left";
}

} // namespace

RunFigures FigureRun(const model::JobTable& jobs, const WorkerProgress& progress,
                     std::int64_t downloadBytes) {
    RunFigures f;
    // The walk ends at the first slot not in use, so jobs must fill the table from the front
    // without gaps.
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount && jobs[slot].InUse; ++slot) {
        const model::TbxDownload& job = jobs[slot];
        if (job.iState != model::IState::isRun)
            continue;
        ++f.packages;
        // The last selected job at or before runSlot wins. With selected jobs in slots 0, 2 and 3,
        // runSlot 2 gives package 2 of 3, and runSlot 1 still gives package 1. A negative runSlot
        // leaves package at 0.
        if (progress.runSlot >= 0 && slot <= static_cast<std::size_t>(progress.runSlot)) {
            f.package = f.packages;
            f.packageName = job.dName;
        }
    }
    f.doneBytes = progress.finishedBytes + std::max<std::int64_t>(progress.fileBytes, 0);
    // A package taken for damaged in the cache is downloaded after all: the
    // total grows rather than the figures pass it.
    f.totalBytes = std::max(downloadBytes, f.doneBytes);
    if (progress.active) {
        f.speedKBps = std::max(progress.speed, 0);
        // At speed 0 secondsLeft stays empty, which also avoids a division by zero. With 560 MB to
        // go at 2000 kB/s it becomes 280.
        if (f.speedKBps > 0) {
            const double seconds =
                double(f.totalBytes - f.doneBytes) / (double(f.speedKBps) * 1000.0);
            f.secondsLeft = static_cast<std::int64_t>(std::ceil(seconds));
        }
    }
    // Rounded up so that a wait of even 1 ms counts as 1 s: text takes 0 to mean that no retry is
    // pending.
    if (progress.retryInMs > 0)
        f.retryInSeconds = (progress.retryInMs + 999) / 1000;
    f.resumingFrom = std::max<std::int64_t>(progress.resumingFrom, 0);
    return f;
}

int RunFigures::percent() const {
    if (totalBytes <= 0)
        return 0;
    // Rounded down: 100% only once everything is there.
    return static_cast<int>(std::min<std::int64_t>(doneBytes * 100 / totalBytes, 100));
}

// 340 of 900 MB with 280 s left reads "Package 2 of 5, 340 of 900 MB (37%), 5 min left".
std::string RunFigures::text() const {
    if (package == 0)
        return {};
    std::string line = "Package " + std::to_string(package) + " of " + std::to_string(packages);
    // A pending retry takes precedence over the resume news and, further down, also hides the time
    // left.
    if (retryInSeconds > 0)
        line += ": Retrying " + packageName + " in " + std::to_string(retryInSeconds) + " s\u2026";
    else if (resumingFrom > 0)
        line += ": Resuming " + packageName + " from " + MegabytesAt(resumingFrom);
    if (totalBytes > 0)
        line += ", " + MegabytesOf(doneBytes, totalBytes) + " (" + std::to_string(percent()) + "%)";
    if (secondsLeft && retryInSeconds == 0)
        line += ", " + TimeLeft(*secondsLeft);
    return line;
}

} // namespace pelorin::engine
