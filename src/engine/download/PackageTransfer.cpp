#include "engine/download/PackageTransfer.h"

#include "base/Log.h"
#include "engine/download/PartialFile.h"
#include "engine/download/Sha256.h"
#include "engine/http/RetryWorthy.h"
#include "engine/http/TextAnswer.h"

#include <optional>
#include <unistd.h>

namespace pelorin::engine {

using namespace std::chrono_literals;

std::vector<std::chrono::milliseconds> DefaultRetryPauses() {
    return {1s, 2s, 4s};
}

namespace {

// "2", "0.25": a pause in seconds for the log.
std::string SecondsText(std::chrono::milliseconds pause) {
    const long long ms = pause.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

// The failure of a request that did not complete, in the words of libcurl.
// A request stopped by anything but a cancel (which the caller has seen to
// first) broke off: no cancel is reported for it.
base::Failure TransportFailure(const HttpResult& r) {
    base::Failure failure = r.failure();
    if (failure.code == base::ErrorCode::Cancelled)
        failure.code = base::ErrorCode::Transport;
    return failure;
}

// The length of the whole file an answer announces before its body: the
// total of a 206's Content-Range, the length of any other body; -1 when it
// names none.
std::int64_t AnnouncedTotal(const ResponseStart& response) {
    if (response.status != 206)
        return response.contentLength;
    if (response.rangeTotal >= 0)
        return response.rangeTotal;
    return response.contentLength >= 0 && response.rangeFirst >= 0
               ? response.rangeFirst + response.contentLength
               : -1;
}

base::Failure Oversize(const std::string& name, const std::string& what) {
    return base::Failure{base::ErrorCode::TooLarge,
                         "[" + name + "] is larger than it can be: the server " + what};
}

} // namespace

struct PackageTransfer::Attempt {
    enum class End { Complete, Cancelled, Retry, Failed };
    End end = End::Failed;
    base::Failure failure;  // Retry, Failed: why
    bool appended = false;  // the body continued the bytes the file held
    bool restarted = false; // the file was emptied and started afresh
    bool fromZero = false;  // the file holds only what this answer brought
    long status = 0;        // Complete: the final answer's HTTP status
};

PackageTransfer::PackageTransfer(HttpClient& http, base::Log& log, TransferHooks hooks,
                                 std::vector<std::chrono::milliseconds> retryPauses,
                                 TransferLimits limits)
    : http_(http), log_(log), hooks_(std::move(hooks)), retryPauses_(std::move(retryPauses)),
      size_(limits.size), space_(std::move(limits.space)) {}

// Something other than a regular file at the partial file's name (a link, a
// FIFO) is no partial file: it goes, and the download starts clean, rather
// than failing this package in every run from now on.
base::Status PackageTransfer::openPartial(PartialFile& file, const std::string& name,
                                          const std::string& partPath) {
    base::Status opened = file.open(partPath);
    if (opened.ok() || !file.notRegular())
        return opened;
    log_.WriteLog("Discarding the partial file of [" + name + "]: " + opened.message());
    if (::unlink(partPath.c_str()) != 0)
        return opened;
    return file.open(partPath);
}

base::Result<DownloadedFile> PackageTransfer::run(const std::string& name, const std::string& url,
                                                  const std::string& partPath, bool withSha256) {
    PartialFile file;
    // A file that never received a byte is no start for the next run, nor
    // are the bytes of a source that sent more than the file can have.
    auto failed = [&](base::Failure why) -> base::Result<DownloadedFile> {
        if (file.size() == 0 || why.code == base::ErrorCode::TooLarge)
            ::unlink(partPath.c_str());
        return why;
    };
    auto cancelled = [&] { return failed(base::Failure{base::ErrorCode::Cancelled, "cancelled"}); };
    if (base::Status opened = openPartial(file, name, partPath); !opened.ok())
        return opened.failure(); // not ours: whatever is at that name stays
    if (size_.known() && file.size() > size_.most) {
        log_.WriteLog("Restarting [" + name + "] from byte 0: the partial file holds " +
                      std::to_string(file.size()) + " bytes, more than the package can have");
        if (base::Status emptied = file.truncate(); !emptied.ok())
            return failed(emptied.failure());
    }
    adoptFirstTotal_ = withSha256 && !size_.known();
    FreeSpaceWatch space(partPath, space_);
    std::optional<Sha256> hash;
    if (withSha256)
        hash.emplace();
    // Bytes from an earlier run count as resumed only once a server agrees
    // to continue them; a whole answer replaces them.
    bool mixed = false;
    const std::size_t attempts = retryPauses_.size() + 1;
    for (std::size_t n = 1;; ++n) {
        const Attempt a = request(name, url, file, hash ? &*hash : nullptr, space);
        hooks_.requestEnded();
        if (a.restarted)
            mixed = false;
        if (a.appended)
            mixed = true;
        switch (a.end) {
        case Attempt::End::Complete: {
            DownloadedFile got;
            got.bytes = file.size();
            got.resumed = mixed;
            got.status = a.status;
            if (hash) {
                // The digest that went along with the answer holds the file
                // only when that answer brought all of it and nobody else
                // wrote to it; else the file is read back, as it lies on the
                // disk.
                const base::Result<std::int64_t> onDisk = file.sizeOnDisk();
                if (!onDisk.ok())
                    return failed(onDisk.failure());
                if (a.fromZero && !a.appended && onDisk.value() == file.size()) {
                    got.sha256 = hash->finishHex();
                } else {
                    base::Result<FileDigest> digest = file.digest();
                    if (!digest.ok())
                        return failed(digest.failure());
                    got.sha256 = digest.value().sha256;
                    got.bytes = digest.value().bytes;
                }
                if (got.sha256.empty())
                    return failed(base::Failure{base::ErrorCode::Other,
                                                "cannot compute the SHA-256 of " + partPath});
            }
            if (base::Status done = file.close(); !done.ok())
                return failed(done.failure());
            return got;
        }
        case Attempt::End::Cancelled:
            return cancelled();
        case Attempt::End::Failed:
            return failed(a.failure);
        case Attempt::End::Retry:
            break;
        }
        if (n == attempts)
            return failed(a.failure);
        const std::chrono::milliseconds pause = retryPauses_[n - 1];
        log_.WriteLog("Retrying [" + name + "] in " + SecondsText(pause) + " s (attempt " +
                      std::to_string(n + 1) + " of " + std::to_string(attempts) +
                      "): " + a.failure.message);
        if (!hooks_.pauseUnlessCancelled(pause))
            return cancelled();
    }
}

PackageTransfer::Attempt PackageTransfer::request(const std::string& name, const std::string& url,
                                                  PartialFile& file, Sha256* hash,
                                                  FreeSpaceWatch& space) {
    using End = Attempt::End;
    const std::int64_t offset = file.size();
    if (offset > 0)
        log_.WriteLog("Resuming [" + name + "] from byte " + std::to_string(offset));
    if (hooks_.requestStarting)
        hooks_.requestStarting(offset);

    Attempt attempt;
    attempt.fromZero = offset == 0;
    base::Status written; // the first write that failed
    long rejected = 0;    // a retry status: its body is not kept
    std::string restartReason;
    bool started = false;
    std::int64_t resumedBytes = 0;
    auto startAfresh = [&] {
        if (file.size() > 0) {
            written = file.truncate();
            attempt.restarted = true;
        }
        attempt.fromZero = true;
        if (hash)
            hash->reset();
        return written.ok();
    };
    // A 416 is the server's last word on a request (not RetryWorthy), but to
    // a resume it only says that the partial file runs past the server's
    // copy: the file starts afresh and the attempt is made again.
    auto cannotResume = [&](long status) {
        restartReason = status == 416
                            ? "the server cannot resume from byte " + std::to_string(offset)
                            : "the server sent bytes that were not asked for";
        (void)startAfresh();
    };
    // A body that would take the file past its cap is never written.
    auto tooLarge = [&](base::Failure why) {
        written = std::move(why);
        return false;
    };

    HttpClient::GetRequest get;
    get.url = url;
    get.rangeFrom = offset;
    get.onResponse = [&](const ResponseStart& response) {
        started = true;
        if (RetryWorthy(response.status)) {
            rejected = response.status;
            return false;
        }
        const std::int64_t total = AnnouncedTotal(response);
        if (size_.known() && total > size_.most)
            return tooLarge(Oversize(name, "announced " + std::to_string(total) +
                                               " bytes, at most " + std::to_string(size_.most) +
                                               " expected"));
        if (adoptFirstTotal_ && total >= 0 && (response.status == 200 || response.status == 206)) {
            size_ = ExactSize(total);
            adoptFirstTotal_ = false;
        }
        if (offset > 0 && response.status == 206 && response.rangeFirst == offset) {
            attempt.appended = true;
            resumedBytes = offset;
            return true;
        }
        // Bytes from anywhere but where the file ends are never appended;
        // without a range asked for, only the whole file is the whole file.
        if (response.status == 206 && (offset > 0 || response.rangeFirst != 0 ||
                                       response.rangeLast + 1 != response.rangeTotal)) {
            cannotResume(response.status);
            return false;
        }
        if (offset > 0 && response.status == 416) {
            cannotResume(response.status);
            return false;
        }
        // The whole body (a 200, or any other answer: an error page is a
        // body like any other, and the run's size check catches it).
        if (offset > 0)
            log_.WriteLog("Restarting [" + name + "] from byte 0: " +
                          (response.status == 200 ? std::string("the server sent the whole file")
                                                  : HttpStatusText(response.status)));
        return startAfresh();
    };
    get.sink = [&](std::string_view block) {
        const auto bytes = static_cast<std::int64_t>(block.size());
        if (size_.known() && file.size() + bytes > size_.most)
            return tooLarge(
                Oversize(name, "sent more than " + std::to_string(size_.most) + " bytes"));
        written = space.admit(bytes);
        if (!written.ok())
            return false;
        written = file.append(block);
        if (!written.ok())
            return false;
        // Only an answer that brings the file from byte 0 feeds the digest;
        // a resumed file is read back once complete.
        if (hash && !attempt.appended)
            hash->update(block);
        return true;
    };
    get.onBlock = [&](std::int64_t length, std::int64_t received) {
        return hooks_.progress(length, resumedBytes, received);
    };
    get.keepGoing = [this] { return !hooks_.cancelled(); };
    const HttpResult r = http_.get(get);

    if (hooks_.cancelled()) {
        attempt.end = End::Cancelled;
        return attempt;
    }
    if (!started && r.ok()) { // no body: the status alone tells
        const long status = r.value().status;
        if (RetryWorthy(status))
            rejected = status;
        else if (offset > 0 && status == 416)
            cannotResume(status);
        else if (offset > 0 && status != 206)
            (void)startAfresh(); // the whole file is empty
    }
    if (!written.ok()) {
        attempt.end = End::Failed;
        attempt.failure = written.failure();
    } else if (rejected != 0) {
        attempt.end = End::Retry;
        attempt.failure =
            base::Failure{base::ErrorCode::HttpStatus, HttpStatusText(rejected), rejected, true};
    } else if (!restartReason.empty()) {
        attempt.end = End::Retry;
        attempt.failure = base::Failure{base::ErrorCode::Transport, restartReason, 0, true};
    } else if (r.ok()) {
        attempt.end = End::Complete;
        attempt.status = r.value().status;
    } else {
        attempt.end = r.failure().transient ? End::Retry : End::Failed;
        attempt.failure = TransportFailure(r);
    }
    return attempt;
}

} // namespace pelorin::engine
