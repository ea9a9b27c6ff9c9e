#pragma once

#include "base/Fwd.h"
#include "engine/download/RangeLineWatch.h"
#include "engine/download/RangePartFile.h"
#include "engine/download/RangePlan.h"
#include "engine/download/RangeSources.h"
#include "engine/download/RangeTransfers.h"
#include "engine/download/RangedDownload.h"
#include "engine/download/TransferLimits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine {

// One file of a ranged download, from its first request to its last: which
// piece each free connection asks for, what an answer means for its source,
// and when the file is complete, given up or cancelled.
//
// One stream fetches the file while it runs at full speed: on an open line
// more connections would only share it, each with its handshake, requests
// and pieces cut short. The other connections and sources join as soon as a
// stretch of the transfer runs capped (RangeLineWatch), or as soon as the
// file's length is known when an earlier file of the run found a server of
// this one capped.
class RangeSession final : private RangeEvents {
  public:
    // span: only these bytes of the file on the server, into a partial file
    // that holds them from its byte 0 and keeps no record (it starts empty
    // and is the caller's to remove); limits then describe the whole file.
    RangeSession(RangeTransfers& transfers, RangeHosts& hosts, base::Log& log,
                 const RangedHooks& hooks,
                 const RangedOptions& options, const std::string& name, const std::string& partPath,
                 const std::string& sha256, const TransferLimits& limits,
                 std::optional<ByteRange> span = std::nullopt);
    ~RangeSession();
    RangeSession(const RangeSession&) = delete;
    RangeSession& operator=(const RangeSession&) = delete;

    [[nodiscard]] base::Result<RangedFetch> run(const std::vector<DownloadSource>& sources);

  private:
    // How the transfers of a file ended.
    enum class End {
        Complete,
        Cancelled,
        Failed,
        WholeFileOnly, // no source that answered honours ranges
    };

    [[nodiscard]] base::Status open();
    void startPlan(std::int64_t total, const std::vector<ByteRange>& done);
    [[nodiscard]] End loop();
    void afterRound(std::int64_t& lastRecordMs, std::int64_t& recordedBytes);
    void shareOut();
    void startWhatCan();
    void start(std::size_t source, int piece, ByteRange range, bool probe);
    [[nodiscard]] std::int64_t expectedLast(const RangeRequest& r, std::int64_t total) const;
    [[nodiscard]] bool learnLength(RangeRequest& r, std::int64_t total);
    void stopAll();
    [[nodiscard]] base::Status saveRecord();
    // The caller's cancel; a caller without one never cancels.
    [[nodiscard]] bool cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }
    // Where the download's byte 0 lies in the file on the server.
    [[nodiscard]] std::int64_t base() const { return span_ ? span_->first : 0; }

    bool response(RangeRequest& r, const ResponseStart& start) override;
    bool block(RangeRequest& r, std::string_view bytes) override;
    void ended(RangeRequest& r, const HttpResult& result) override;
    [[nodiscard]] bool keepGoing() override;

    RangeTransfers& transfers_;
    base::Log& log_;
    const RangedHooks& hooks_;
    const RangedOptions& options_;
    const std::string name_;
    RangeSources sources_;
    RangePartFile file_;
    RangeLineWatch line_;
    // The manifest's size until the first answer names the file's length.
    const ExpectedSize expected_;
    const std::optional<ByteRange> span_;
    // Of a span's file on the server: what the first answer named.
    ExpectedSize remote_;
    FreeSpaceWatch space_;

    std::int64_t prefix_ = 0; // bytes a single stream left, before the length is known
    std::optional<RangePlan> plan_;
    std::int64_t startDone_ = 0;
    std::int64_t arrived_ = 0;
    bool sharing_ = false;
    bool recorded_ = false;        // the record follows the file
    std::size_t streamSource_ = 0; // of the latest request: the one stream's
    std::string fatal_;            // a failure of the disk: the download ends
    // A download whose sources only broke off or could not be reached lost
    // its line rather than its file.
    bool serverRefused_ = false;                // a source answered, but not with the piece
    std::optional<base::Failure> lastLineLost_; // the latest miss that found no server
};

} // namespace pelorin::engine
