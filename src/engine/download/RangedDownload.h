#pragma once

#include "base/Fwd.h"
#include "base/Result.h"
#include "engine/download/DownloadedFile.h"
#include "engine/download/RangePlan.h"
#include "engine/download/TransferLimits.h"
#include "engine/http/HttpClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine {

// One address a package file can be fetched from.
struct DownloadSource {
    std::string url;
    bool followRedirects = false;
};

struct RangedOptions {
    // Connections open at once to one server (host and port), at most. A
    // server gets one more each time a piece arrives slower than a
    // per-connection cap would explain (8 MB/s), up to this number.
    int connectionsPerHost = 2;
    // A source whose requests fail this often is left out for this file.
    int failuresToDrop = 3;
    // A server that answers 503 or 429 gets one connection less and no
    // request for this long, twice as long at each further such answer.
    std::chrono::milliseconds busyPause{1000};
    std::int64_t minPieceBytes = 256 * 1024;
    std::int64_t maxPieceBytes = 8 * 1024 * 1024;
    std::int64_t minStealBytes = 64 * 1024;
    // How often the resume record follows the bytes that arrived.
    std::chrono::milliseconds recordEvery{1000};
};

struct RangedHooks {
    // After every round of transfers: the bytes of the file in place (each
    // once, an earlier run's included), its length, and the bytes that
    // arrived in this run.
    std::function<void(std::int64_t inPlace, std::int64_t total, std::int64_t arrived)> progress;
    std::function<bool()> cancelled;
};

// What a ranged download ends with when it does not fail.
struct RangedFetch {
    // No source that answered honours ranges: nothing was fetched, and the
    // caller fetches the file whole. A way closed, not a failure.
    bool wholeFileOnly = false;
    DownloadedFile file;      // unless wholeFileOnly: the assembled file
    std::int64_t arrived = 0; // bytes that came over the line in this run
};

// One package file fetched in byte ranges from several sources at once, over
// a few connections to each server, into its partial file. The partial file
// is written at the offsets the ranges name (never held in memory); its
// companion record (RangeRecord) keeps which bytes are in, so a run broken
// off, cancelled or killed goes on with the rest next time.
//
// While one stream runs at full speed it brings the file alone: on an open
// line more connections would only share it. The others join as soon as it
// runs capped, and from the first answer on in the files after it: what a
// file learned about each server (its line capped, the connections it
// earned, a pause after a 503) holds for the rest of the run.
//
// A source that does not honour ranges is left out; when no source does, the
// caller fetches the file whole. Runs on the calling thread; every wait ends
// by itself (time-outs of the requests, a bounded poll that sees a cancel).
// One object serves the files of a run one after another, so its connections
// to the mirrors (and their TLS sessions) carry over from file to file. The
// line never idles between two files the caller names in advance
// (expectNext): the next one starts on the connections the last pieces of
// the one before leave free.
class RangedDownload final {
  public:
    RangedDownload(const HttpClientSettings& http, base::Log& log, RangedHooks hooks,
                   RangedOptions options);
    ~RangedDownload();
    RangedDownload(const RangedDownload&) = delete;
    RangedDownload& operator=(const RangedDownload&) = delete;

    // sources: the chosen location first. sha256 names the file for its
    // resume record; the caller compares the digest of the result, which is
    // that of the whole file as it lies on the disk. A source that names a
    // length limits.size rules out (or, once the first answer told it,
    // another length) is dropped; the disk is watched as the file grows. A
    // cancel fails with ErrorCode::Cancelled.
    [[nodiscard]] base::Result<RangedFetch>
    run(const std::string& name, const std::vector<DownloadSource>& sources,
        const std::string& partPath, const std::string& sha256, const TransferLimits& limits);
    // Only the bytes span of the file (one entry of a package, say), into
    // partPath, which then holds them from its byte 0. It starts empty and
    // keeps no resume record; the result's digest is that of the span's
    // bytes. limits describe the whole file on the server.
    [[nodiscard]] base::Result<RangedFetch> runSpan(const std::string& name,
                                                    const std::vector<DownloadSource>& sources,
                                                    const std::string& partPath, ByteRange span,
                                                    const TransferLimits& limits);
    // The file the next run() will most likely be for (the same arguments),
    // one the caller would fetch in ranges anyway. Once every byte the file
    // of the run() in progress lacks is on its way, this one's first ranges
    // go out on the connections that file leaves free, into its partial file
    // and record as any download writes them; its log lines and progress
    // wait until run() is asked for it, which goes on with what is in
    // flight. When run() is asked for another file, or the one in progress
    // fails or is cancelled, or this object ends, it stops and its record
    // keeps what came: the next run resumes it. A later call replaces it.
    void expectNext(const std::string& name, const std::vector<DownloadSource>& sources,
                    const std::string& partPath, const std::string& sha256,
                    const TransferLimits& limits);
    // The caller fetches a file another way (whole, in one stream) before
    // it reaches the next: a file started early would idle on its
    // connections meanwhile, so it stops and keeps its record.
    void stopNext();

  private:
    [[nodiscard]] base::Result<RangedFetch>
    session(const std::string& name, const std::vector<DownloadSource>& sources,
            const std::string& partPath, const std::string& sha256, const TransferLimits& limits,
            std::optional<ByteRange> span);

    const HttpClientSettings& http_;
    base::Log& log_;
    RangedHooks hooks_;
    RangedOptions options_;
    // The multi handle is there (made at the first call that needs it).
    [[nodiscard]] bool made();

    struct Connections;
    std::unique_ptr<Connections> connections_; // the multi handle, made at the first run
};

// "host:port" of an address, as the log names a source; printable only.
[[nodiscard]] std::string SourceLabel(const std::string& url);

} // namespace pelorin::engine
