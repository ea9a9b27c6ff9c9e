#pragma once

#include "base/Result.h"
#include "engine/download/RangePlan.h"
#include "engine/download/RangedDownload.h"
#include "engine/http/HttpClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::engine {

// One connection's request for one piece of a ranged download.
struct RangeRequest {
    // WrongLength: the source names a length that the file cannot have.
    enum class Verdict { None, Piece, Busy, NoRanges, WrongLength, Status, Disk };
    std::size_t source = 0;
    int piece = 0;
    bool probe = false; // asks for the first piece, the file's length unknown
    ByteRange asked;
    // Where byte 0 of the download lies in the file on the server: a download
    // of one stretch of the file asks for its bytes shifted by this much.
    std::int64_t base = 0;
    Verdict verdict = Verdict::None;
    long status = 0;
    std::string why;
    std::int64_t startMs = 0;
    std::int64_t brought = 0;
    bool rated = false; // its speed has been judged
};

// What the transfers tell the download they serve, on its own thread.
class RangeEvents {
  public:
    // The answer's status and headers, before its body: false stops it.
    virtual bool response(RangeRequest& request, const ResponseStart& start) = 0;
    // The next block of the body: false stops it.
    virtual bool block(RangeRequest& request, std::string_view bytes) = 0;
    // The request is over, however it ended; its connection is free again.
    virtual void ended(RangeRequest& request, const HttpResult& result) = 0;
    [[nodiscard]] virtual bool keepGoing() = 0;

  protected:
    ~RangeEvents() = default;
};

// The requests of a ranged download in flight at once, on one libcurl multi
// handle. It outlives the files: its connections to the mirrors (and their
// TLS sessions) carry over from file to file, and so do the easy handles.
// Two files may share it at once (the next one starts while the last pieces
// of the one before finish): each request tells its own file's events.
class RangeTransfers final {
  public:
    // None when libcurl cannot make a multi handle.
    [[nodiscard]] static std::unique_ptr<RangeTransfers> Create(const HttpClientSettings& http);
    ~RangeTransfers();
    RangeTransfers(const RangeTransfers&) = delete;
    RangeTransfers& operator=(const RangeTransfers&) = delete;

    // Asks where for request.asked (shifted by request.base) on a free
    // connection ("bytes=first-" for a probe that asks for the rest of the
    // file); events hear of it until it ends. A failure here means the
    // request never started.
    [[nodiscard]] base::Status start(const RangeRequest& request, const DownloadSource& where,
                                     RangeEvents& events);
    [[nodiscard]] int running() const;
    // Moves the transfers on; each one that ended goes to its events.
    void perform();
    // Waits for traffic on the running transfers, a short while at most, so
    // that a cancel is seen soon.
    void wait();
    // Stops every running request that tells events without telling them,
    // and returns them; the requests of another file go on.
    [[nodiscard]] std::vector<RangeRequest> stopAll(const RangeEvents& events);

  private:
    struct Impl;
    explicit RangeTransfers(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace pelorin::engine
