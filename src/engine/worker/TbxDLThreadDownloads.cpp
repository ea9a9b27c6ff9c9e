// The worker's package downloads for the installation run: one stream from
// the chosen location, or every source at once in ranges, with the figures
// the window's timer shows.
#include "base/Log.h"
#include "engine/download/PackageTransfer.h"
#include "engine/download/RangedDownload.h"
#include "engine/http/TextAnswer.h"
#include "engine/worker/JobSources.h"
#include "engine/worker/TbxDLThread.h"

#include <algorithm>

namespace pelorin::engine {

void TbxDLThread::runAt(std::size_t slot) {
    // The byte count of the previous job's last request must not carry over: countArrivedBytes()
    // takes a figure above 0 as proof that blocks arrived.
    dldCurrent_ = 0;
    figures([&](WorkerProgress& p) {
        p.max = 0;
        p.runSlot = static_cast<std::int32_t>(slot);
        p.fileBytes = 0;
    });
}

void TbxDLThread::downloadStarting(std::size_t /*slot*/, const model::TbxDownload& job) {
    dldSize_ = job.Size;
    figures([&](WorkerProgress& p) {
        p.active = true;
        p.name = job.ProductName;
    });
    // The setting stays on the shared client until changed, so fetchWhole() depends on this call
    // having come first for its job.
    http_->setFollowRedirects(job.HandleRedirect);
}

RangedDownload& TbxDLThread::ranged() {
    if (!ranged_) {
        RangedHooks hooks;
        hooks.progress = [this](std::int64_t inPlace, std::int64_t total, std::int64_t arrived) {
            figures([&](WorkerProgress& p) {
                p.fileBytes = inPlace;
                p.resumingFrom = 0;
            });
            // The callback reports the whole file, onBlock() wants one request. With 700 of 1000
            // bytes in place, 200 of them just arrived, before is 500 and the call is onBlock(500,
            // 200, 500). Its answer is dropped, since cancelling goes through hooks.cancelled.
            const std::int64_t before = inPlace - arrived;
            (void)onBlock(total - before, arrived, before);
        };
        hooks.cancelled = [this] { return cancelRequested(); };
        RangedOptions options;
        // Read when the object is made, so a later setConnectionsPerHost() does not reach an
        // existing one. A count below 1 becomes 1.
        options.connectionsPerHost = std::max(connectionsPerHost_.load(), 1);
        ranged_ = std::make_unique<RangedDownload>(httpSettings_, log_, hooks, options);
    }
    return *ranged_;
}

std::optional<base::Result<DownloadedFile>> TbxDLThread::rangedEnded(base::Result<RangedFetch> r) {
    // Done before the outcome is looked at, so a failed download also has its bytes counted and
    // its end time set.
    countArrivedBytes();
    dldEnd_ = clock_.nowMs();
    if (!r.ok())
        return base::Result<DownloadedFile>(r.failure());
    if (!r.value().wholeFileOnly)
        return base::Result<DownloadedFile>(std::move(r.value().file));
    // Empty is not a failure: it tells the caller to turn to fetchWhole(), while a real failure
    // comes back as a filled optional.
    return std::nullopt;
}

std::optional<base::Result<DownloadedFile>>
TbxDLThread::fetchFromSources(const model::TbxDownload& job, const std::string& partPath) {
    return rangedEnded(ranged().run(job.dName, SourcesOf(job), partPath, job.SHA256,
                                    TransferLimits{ExpectedSizeOf(job.Size), freeSpace_}));
}

void TbxDLThread::expectFromSources(const model::TbxDownload& job, const std::string& partPath) {
    // Only where the disk has room for the file beside the reserve, by the
    // rule the download itself keeps; any other job starts when the run
    // reaches it, as the run then decides.
    const ExpectedSize size = ExpectedSizeOf(job.Size);
    // Without a known size the room cannot be checked, so the job is not begun ahead. The check
    // uses the upper bound of the expected size.
    if (!size.known() || !FreeSpaceWatch(partPath, freeSpace_).admit(size.most).ok())
        return;
    ranged().expectNext(job.dName, SourcesOf(job), partPath, job.SHA256,
                        TransferLimits{size, freeSpace_});
}

std::optional<base::Result<DownloadedFile>>
TbxDLThread::fetchSpan(const model::TbxDownload& job, const std::string& partPath, ByteRange span,
                       std::optional<std::size_t> only) {
    std::vector<DownloadSource> sources = SourcesOf(job);
    if (only) {
        // An index past the end gives a failure rather than an empty optional, which would send
        // the caller to a whole download.
        if (*only >= sources.size())
            return base::Result<DownloadedFile>(
                base::Failure{base::ErrorCode::Other, "no such source of [" + job.dName + "]"});
        sources = {sources[*only]};
    }
    const std::string name =
        job.dName + " bytes " + std::to_string(span.first) + "-" + std::to_string(span.last);
    // The limits carry the expected size of the whole package, not the length of the span.
    return rangedEnded(ranged().runSpan(name, sources, partPath, span,
                                        TransferLimits{ExpectedSizeOf(job.Size), freeSpace_}));
}

base::Result<DownloadedFile> TbxDLThread::fetchWhole(const model::TbxDownload& job,
                                                     const std::string& partPath, bool checked) {
    // Tests the pointer instead of calling ranged(), which would create the object merely to stop
    // it.
    if (ranged_)
        ranged_->stopNext();
    TransferHooks hooks;
    hooks.progress = [this](std::int64_t length, std::int64_t resumed, std::int64_t got) {
        figures([&](WorkerProgress& p) {
            p.fileBytes = resumed + got;
            p.resumingFrom = 0;
        });
        // The hook gets the resumed bytes before the received ones, onBlock() takes them the other
        // way round. Resumed at 300 with 50 received, fileBytes is 350.
        return onBlock(length, got, resumed);
    };
    // Bytes an earlier attempt or run left in the file count from the start.
    hooks.requestStarting = [this](std::int64_t offset) {
        figures([&](WorkerProgress& p) {
            p.fileBytes = offset;
            p.resumingFrom = offset;
        });
    };
    // Called per request, as a retried download makes several and currentBytes covers just one of
    // them.
    hooks.requestEnded = [this] { countArrivedBytes(); };
    hooks.cancelled = [this] { return cancelRequested(); };
    hooks.pauseUnlessCancelled = [this](std::chrono::milliseconds pause) {
        {
            // The lock is released before the pause: held through it, it would block every reader
            // of the figures for that long. The deadline is a clock time, so at 10000 ms a pause
            // of 5000 gives 15000; it is cleared whether the pause ran out or was cancelled.
            std::lock_guard lock(progressMutex_);
            retryUntilMs_ = clock_.nowMs() + pause.count();
        }
        const bool waited = pauseUnlessCancelled(pause);
        std::lock_guard lock(progressMutex_);
        retryUntilMs_ = 0;
        return waited;
    };
    PackageTransfer transfer(*http_, log_, hooks, retryPauses_,
                             TransferLimits{ExpectedSizeOf(job.Size), freeSpace_});
    base::Result<DownloadedFile> got = transfer.run(job.dName, job.URL, partPath, checked);
    dldEnd_ = clock_.nowMs();
    // A transfer that ended before its first block would otherwise still show as resuming.
    figures([](WorkerProgress& p) { p.resumingFrom = 0; });
    return got;
}

base::Result<std::string> TbxDLThread::fetchBytes(const DownloadSource& where, std::int64_t first,
                                                  std::int64_t last, std::size_t maxBytes) {
    // The client is shared with the package downloads, so the job's redirect setting is put back
    // right after the request, ahead of every return.
    const bool followed = http_->followRedirects();
    http_->setFollowRedirects(where.followRedirects);
    // A negative last asks for the whole body, and first is then ignored.
    const bool ranged = last >= 0;
    std::string body;
    std::string refused;
    std::int64_t answeredLast = last;
    HttpClient::GetRequest get;
    get.url = ToHttps(where.url);
    get.maxBodyBytes = static_cast<std::int64_t>(maxBytes);
    if (ranged) {
        get.rangeFrom = first;
        get.rangeTo = last;
    }
    get.onResponse = [&](const ResponseStart& start) {
        if (ranged && start.status == 200) {
            refused = "the server does not honour ranges";
        } else if (ranged && start.status == 206) {
            // A file that ends before last: the range up to its end.
            const bool clipped = start.rangeLast < last && start.rangeLast == start.rangeTotal - 1;
            if (start.rangeFirst != first || (start.rangeLast != last && !clipped))
                refused = "its Content-Range does not match the request";
            answeredLast = start.rangeLast;
        }
        return refused.empty();
    };
    get.sink = [&](std::string_view block) {
        body.append(block);
        return true;
    };
    get.onBlock = [this](std::int64_t length, std::int64_t received) {
        return onBlock(length, received);
    };
    get.keepGoing = [this] { return !cancelRequested(); };
    const HttpResult r = http_->get(get);
    http_->setFollowRedirects(followed);
    countArrivedBytes();
    const std::string label = SourceLabel(where.url);
    // Cancelling or refusing an answer also breaks off the request, so both are tested before r,
    // whose own error would hide the reason.
    if (cancelRequested())
        return base::Failure{base::ErrorCode::Cancelled, "cancelled"};
    if (!refused.empty())
        return base::Failure{base::ErrorCode::Format, label + ": " + refused};
    if (!r.ok()) {
        base::Failure failure = r.failure();
        failure.message = label + ": " + failure.message;
        return failure;
    }
    const long status = r.value().status;
    if (status != (ranged ? 206 : 200))
        return base::Failure{base::ErrorCode::HttpStatus, label + ": " + HttpStatusText(status),
                             status};
    // Both ends are inclusive: 100 to 199 must bring 100 bytes.
    if (ranged && static_cast<std::int64_t>(body.size()) != answeredLast - first + 1)
        return base::Failure{base::ErrorCode::Transport, label + ": the answer ended early", 0,
                             true};
    return body;
}

// Every byte that arrived counts once, whatever became of the file, also
// those of a request that broke off. currentBytes still holds the request
// before (the licence text, say) when this one brought no block.
void TbxDLThread::countArrivedBytes() {
    const bool arrived = dldCurrent_ > 0;
    // With this cleared, a second call in a row adds nothing to completedBytes.
    dldCurrent_ = 0;
    figures([&](WorkerProgress& p) {
        if (arrived)
            p.completedBytes += p.currentBytes;
        p.currentBytes = 0;
    });
}

double TbxDLThread::downloadMinutes() const {
    return double(dldEnd_ - dldStart_) / 60000.0;
}

void TbxDLThread::downloadEnded(std::int64_t storedBytes) {
    figures([&](WorkerProgress& p) {
        p.resumingFrom = 0;
        p.finishedBytes += storedBytes;
        // A stored file moves from fileBytes to finishedBytes under one lock, so their sum never
        // counts it twice. With 0 stored, fileBytes keeps its figure.
        if (storedBytes > 0)
            p.fileBytes = 0;
        p.active = false;
    });
}

} // namespace pelorin::engine
