#pragma once

#include "base/Fwd.h"
#include "base/Result.h"
#include "engine/download/DownloadedFile.h"
#include "engine/download/TransferLimits.h"
#include "engine/http/HttpClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelorin::engine {

class PartialFile;
class Sha256;

// What a package transfer needs from the worker that runs it.
struct TransferHooks {
    // Once per received block: the length this response announced (-1 when
    // none), the bytes of the file it continues (0 unless it resumes), and
    // the bytes it brought so far. False stops the transfer.
    std::function<bool(std::int64_t contentLength, std::int64_t resumedBytes,
                       std::int64_t received)>
        progress;
    // A request is about to be made for the file from this byte on (0: the
    // whole file). Optional.
    std::function<void(std::int64_t offset)> requestStarting;
    // A request is over, whatever its outcome: its bytes count as arrived.
    std::function<void()> requestEnded;
    std::function<bool()> cancelled;
    // Sleeps for the pause; returns early, with false, when a cancel comes.
    std::function<bool(std::chrono::milliseconds)> pauseUnlessCancelled;
};

// Pauses before the 2nd, 3rd and 4th request of a failed transfer.
[[nodiscard]] std::vector<std::chrono::milliseconds> DefaultRetryPauses();

// One package file into its partial file, surviving a bad line: a request
// that fails for a passing reason (see HttpResult::transient and
// a 5xx or 429 status) is made again after each of the retry pauses, and every
// request after the first asks only for the bytes the file lacks. A server
// that answers such a request with the whole file starts the file afresh.
// Whatever it holds when the transfer fails or is cancelled stays for the
// next run to go on from. A cancel fails with ErrorCode::Cancelled.
//
// The file never grows past its limits: the transfer stops at the cap or
// when the disk comes within the free-space reserve.
class PackageTransfer final {
  public:
    PackageTransfer(HttpClient& http, base::Log& log, TransferHooks hooks,
                    std::vector<std::chrono::milliseconds> retryPauses, TransferLimits limits);

    // name is the package name for the log. With withSha256 the result
    // carries the digest of the whole file as it lies on the disk: taken
    // while it arrives when one answer brought it from byte 0, else read
    // back once it is complete.
    [[nodiscard]] base::Result<DownloadedFile> run(const std::string& name, const std::string& url,
                                                   const std::string& partPath, bool withSha256);

  private:
    struct Attempt;
    [[nodiscard]] Attempt request(const std::string& name, const std::string& url,
                                  PartialFile& file, Sha256* hash, FreeSpaceWatch& space);
    [[nodiscard]] base::Status openPartial(PartialFile& file, const std::string& name,
                                           const std::string& partPath);

    HttpClient& http_;
    base::Log& log_;
    TransferHooks hooks_;
    std::vector<std::chrono::milliseconds> retryPauses_;
    ExpectedSize size_;
    // No size known but a digest to check: the first total announced is the cap.
    bool adoptFirstTotal_ = false;
    const FreeSpaceRule space_;
};

} // namespace pelorin::engine
