#pragma once

#include "base/Fwd.h"
#include "engine/download/RangeHosts.h"
#include "engine/download/RangeLogLines.h"
#include "engine/download/RangeTransfers.h"
#include "engine/download/RangedDownload.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::engine {

// A connection that carried bytes in ms is held back by a per-connection cap
// (it ran below 8 MB/s): another connection would add to the speed rather
// than share the line and cost a TLS handshake.
[[nodiscard]] bool RanCapped(std::int64_t bytes, std::int64_t ms);

// The sources of one file and the servers they are on, for a ranged
// download: how many connections each server may have now, which server
// pauses after a 503 or 429, which source is left out after its failures or
// because it sends the file whole. What it learns about the servers stays in
// the run's RangeHosts for the next file. The log lines about them go
// through the file's lines (a file started early keeps them back).
class RangeSources final {
  public:
    RangeSources(RangeLogLines& lines, const RangedOptions& options, RangeHosts& hosts,
                 const std::string& name);

    void add(const DownloadSource& where);

    [[nodiscard]] std::size_t size() const { return sources_.size(); }
    // The servers this file's sources are on.
    [[nodiscard]] std::size_t hostCount() const { return fileHosts_.size(); }
    // A connection to one of them ran capped, in this file or an earlier one.
    [[nodiscard]] bool anyHostCapped() const;
    [[nodiscard]] const DownloadSource& where(std::size_t source) const;
    // Neither dropped nor known to send the file whole.
    [[nodiscard]] bool usable(std::size_t source) const;
    // Usable, and its server takes one more connection now.
    [[nodiscard]] bool mayStart(std::size_t source, std::int64_t nowMs) const;
    [[nodiscard]] bool anyUsable() const;
    [[nodiscard]] bool anyWholeOnly() const;

    // A request to the source started or ended, however it ended.
    void opened(std::size_t source);
    void closed(std::size_t source);
    // A request to the source was broken off in mid-answer (closed too).
    void cut(std::size_t source, std::int64_t nowMs);
    void brought(std::size_t source, std::int64_t bytes);
    // A connection to the source carried brought bytes in elapsedMs: its
    // server gets one connection more while connections are capped.
    void rated(std::size_t source, std::int64_t brought, std::int64_t elapsedMs);
    // A connection to the source ran capped.
    void capped(std::size_t source);
    // The one stream of the file, from the source, ran capped: the line is
    // held back per connection, as a CDN edge holds it. Every server of the
    // file gets its second connection at once instead of earning it in a
    // piece's time; one that refuses it answers 503 and pauses with one less.
    void streamCapped(std::size_t source);

    // A request ended without its piece: what its answer (the verdict on
    // its headers, the transfer's failure if any) means for its source.
    void missed(const RangeRequest& request, const std::string& failure, std::int64_t nowMs);
    void drop(std::size_t source, const std::string& why);

    // The latest failure of any source.
    [[nodiscard]] const std::string& lastWhy() const { return lastWhy_; }
    // The bytes each source brought; before: bytes in place from an earlier run.
    void logShares(std::int64_t before) const;

  private:
    // The source answered 503 or 429: its server pauses with one connection
    // less, and the answer counts as a failure.
    void busy(std::size_t source, long status, std::int64_t nowMs);
    void noRanges(std::size_t source, const std::string& why);
    void failed(std::size_t source, const std::string& why);

    struct Source {
        DownloadSource where;
        std::string label;
        std::size_t host = 0;
        int failures = 0;
        bool dropped = false;
        bool wholeOnly = false;
        std::int64_t bytes = 0; // brought in this run
    };

    RangeLogLines& lines_;
    const RangedOptions& options_;
    const std::string name_;
    RangeHosts& hosts_;
    std::vector<std::size_t> fileHosts_;
    std::vector<Source> sources_;
    std::string lastWhy_;
};

} // namespace pelorin::engine
