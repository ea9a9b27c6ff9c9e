#pragma once

#include "base/Fwd.h"
#include "engine/download/RangeLineWatch.h"
#include "engine/download/RangeLogLines.h"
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

// What rides along in the loop of a file: the next file, started while this
// one finishes, on the same transfers and the same thread.
class RangeBeside {
  public:
    // Before the transfers move on; tail: every byte the file of the loop
    // lacks is on its way, so a connection it leaves free may serve the next.
    virtual void round(bool tail) = 0;
    // After they moved on.
    virtual void afterRound() = 0;

  protected:
    ~RangeBeside() = default;
};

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
//
// A file may also start early, beside the one before it, as soon as every
// byte that one lacks is on its way: it then writes its partial file and record
// as any download does, keeps its log lines and progress to itself, and goes
// on at once when the caller reaches it (adopt, drive). One the caller never
// reaches stops and keeps its record (halt), as a run broken off leaves it.
class RangeSession final : private RangeEvents {
  public:
    // span: only these bytes of the file on the server, into a partial file
    // that holds them from its byte 0 and keeps no record (it starts empty
    // and is the caller's to remove); limits then describe the whole file.
    // early: started beside the file before it.
    RangeSession(RangeTransfers& transfers, RangeHosts& hosts, base::Log& log,
                 const RangedHooks& hooks, const RangedOptions& options, const std::string& name,
                 const std::string& partPath, const std::string& sha256,
                 const TransferLimits& limits, std::optional<ByteRange> span = std::nullopt,
                 bool early = false);
    ~RangeSession();
    RangeSession(const RangeSession&) = delete;
    RangeSession& operator=(const RangeSession&) = delete;

    // begin, then drive without a file beside.
    [[nodiscard]] base::Result<RangedFetch> run(const std::vector<DownloadSource>& sources);
    // Opens the partial file and names the sources.
    [[nodiscard]] base::Status begin(const std::vector<DownloadSource>& sources);
    // The transfers until the file is complete, given up or cancelled;
    // beside rides along.
    [[nodiscard]] base::Result<RangedFetch> drive(RangeBeside* beside);
    // A file started early is the caller's from now on: its log lines go out.
    void adopt();
    // Of a file started early, in the loop of the one before it.
    void roundBeside() { (void)round(); }
    void afterRoundBeside() { afterRound(); }
    // Of a file started early, as the one before it is complete: its pieces
    // go out on the connections that one left, once its first answer named
    // its length (a short while at most), so that the line carries them
    // while the caller stores the file before.
    void launch();
    // A file started early that the caller does not reach: its requests
    // stop, and its record keeps the bytes that are in.
    void halt();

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
    [[nodiscard]] End loop(RangeBeside* beside);
    // Before the transfers move on: how the file ended, if it did.
    [[nodiscard]] std::optional<End> round();
    void afterRound();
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
    const RangedHooks& hooks_;
    const RangedOptions& options_;
    const std::string name_;
    RangeLogLines lines_;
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
    int running_ = 0;   // this file's requests in flight
    bool tail_ = false; // every byte not done was running once
    std::int64_t lastRecordMs_ = 0;
    std::int64_t recordedBytes_ = 0;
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
