#pragma once

#include "base/Fwd.h"
#include "base/Result.h"
#include "engine/download/DownloadedFile.h"
#include "engine/download/RangePlan.h"
#include "engine/download/RangedDownload.h"
#include "engine/worker/RunReport.h"
#include "model/Fwd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::engine {

// The worker as the installation run sees it: the job table it walks, the
// report and log it writes, the user's cancel, and package files fetched
// with the progress figures the window shows. The worker implements it; the
// run's rules (what is fetched, kept, installed and recorded) live with the
// run, above the engine.
class RunWorker : public RunReport {
  public:
    [[nodiscard]] virtual model::JobTable& jobs() = 0;
    [[nodiscard]] virtual base::Log& log() = 0;
    [[nodiscard]] virtual bool cancelRequested() const = 0;

    // The run has reached the job in slot (the figures of the whole run).
    virtual void runAt(std::size_t slot) = 0;
    // The job's package file is fetched next: the window shows its name,
    // size and progress from now on.
    virtual void downloadStarting(std::size_t slot, const model::TbxDownload& job) = 0;
    // The file from the job's chosen location and its copies on the other
    // mirrors at once, piece by piece, into partPath. Nothing when no source
    // honours ranges: the file is then to be fetched whole.
    [[nodiscard]] virtual std::optional<base::Result<DownloadedFile>>
    fetchFromSources(const model::TbxDownload& job, const std::string& partPath) = 0;
    // The job the run reaches after the one it downloads next, which it will
    // fetch from its sources into partPath: its first pieces may start while
    // the last ones before it finish. What it fetched goes on when the run
    // asks fetchFromSources for it; anything else leaves it as a run broken
    // off would, to be resumed. Nothing for a worker that cannot.
    virtual void expectFromSources(const model::TbxDownload& /*job*/,
                                   const std::string& /*partPath*/) {}
    // Only the bytes span of the job's file (an entry of its package, say)
    // into partPath, which then holds them from its byte 0: from every source
    // at once, or, given only, from that source alone (0 is the chosen
    // location, then the job's other sources in their order). Nothing when
    // no source asked honours ranges.
    [[nodiscard]] virtual std::optional<base::Result<DownloadedFile>>
    fetchSpan(const model::TbxDownload& job, const std::string& partPath, ByteRange span,
              std::optional<std::size_t> only) = 0;
    // The file from the job's chosen location in one stream, going on from
    // what partPath holds; checked: its SHA-256 is computed on the way.
    [[nodiscard]] virtual base::Result<DownloadedFile>
    fetchWhole(const model::TbxDownload& job, const std::string& partPath, bool checked) = 0;
    // A small answer into memory, at most maxBytes: the bytes first..last
    // of the file at where, which must come back as a 206 for exactly those
    // bytes, or for those up to the file's end when it ends before last (a
    // server that does not honour ranges fails it); the whole file when
    // last < 0.
    [[nodiscard]] virtual base::Result<std::string> fetchBytes(const DownloadSource& where,
                                                               std::int64_t first,
                                                               std::int64_t last,
                                                               std::size_t maxBytes) = 0;
    // Minutes from the first byte of the last download to its end.
    [[nodiscard]] virtual double downloadMinutes() const = 0;
    // The download is over; storedBytes of it reached the cache (0 when none).
    virtual void downloadEnded(std::int64_t storedBytes) = 0;
    // No server could be reached for a package: the run stops early, and its
    // result says so.
    virtual void connectionLost() = 0;
};

} // namespace pelorin::engine
