#pragma once

#include "engine/worker/TbxDLThread.h"
#include "model/Fwd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::engine {

// Where an installation run stands as a whole, from one look at the worker:
// which package of how many, how much of what the run downloads has arrived,
// and how long the rest will take at the present speed. The window's status
// line and progress bar and the command line's output all show these.
struct RunFigures {
    int package = 0;  // K: position of the package the run is at, from 1; 0 before the first
    int packages = 0; // N: packages selected for the run
    std::string packageName;
    // Bytes of the run's downloads that are on disk: whole package files
    // fetched in this run, and the file being fetched as far as it goes,
    // bytes kept from an earlier attempt or run included (each byte once).
    std::int64_t doneBytes = 0;
    std::int64_t totalBytes = 0; // what the run downloads, from the declared sizes
    std::int32_t speedKBps = 0;  // of the download in progress; 0 when none
    std::optional<std::int64_t> secondsLeft;
    std::int64_t retryInSeconds = 0; // > 0 while a failed request waits to be made again
    std::int64_t resumingFrom = 0;   // > 0 while a request that continues a file waits

    // Percent of totalBytes, rounded down; 0 when the run downloads nothing.
    [[nodiscard]] int percent() const;
    // "Package 2 of 5, 340 of 900 MB, 4 min left", or the retry or resume
    // news ("Retrying PL4_Core in 4 s…"); empty before the first package.
    [[nodiscard]] std::string text() const;
};

// downloadBytes: what the run was to download when it started (the selected
// packages not taken from the cache).
[[nodiscard]] RunFigures FigureRun(const model::JobTable& jobs, const WorkerProgress& progress,
                                   std::int64_t downloadBytes);

} // namespace pelorin::engine
