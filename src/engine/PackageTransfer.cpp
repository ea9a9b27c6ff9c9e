/*
 * Downloads one file into a partial file over several attempts, each going on from the bytes the
 * last one left. The run loop owns the file and the optional digest. A request sends one GET,
 * writes and hashes what arrives and reports how it ended; from that the loop finishes, gives up,
 * or pauses and tries again. File and digest are extended and emptied together, so that the digest
 * matches the file. A cancelled or failed run leaves a file that holds bytes in place.
 */
#include "engine/PackageTransfer.h"

#include "base/Log.h"
#include "engine/PartialFile.h"
#include "engine/Sha256.h"
#include "engine/TextAnswer.h"

#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;

// Three pauses make four attempts, since the first has no pause before it.
std::vector<std::chrono::milliseconds> DefaultRetryPauses() {
    return {1s, 2s, 4s};
}

namespace {

// An HTTP status that says "not now" rather than "not here": the server is
// overloaded or failing (5xx), or asks the client to slow down (429).
bool IsRetryStatus(long status) {
    return status == 429 || (status >= 500 && status <= 599);
}

// "2", "0.25": a pause in seconds for the log.
std::string SecondsText(std::chrono::milliseconds pause) {
    const long long ms = pause.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 and dropping the leading 1 keeps the zeros after the point: 1050 ms gives
        // "1050", then "050", trimmed to "05", so the text is "1.05". The trimming stops in time
        // because the remainder is not zero.
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

} // namespace

// The outcome of one request. Retry lets the loop go on while attempts remain; Failed ends the run
// at once, however many are left.
struct PackageTransfer::Attempt {
    enum class End { Complete, Cancelled, Retry, Failed };
    End end = End::Failed;
    std::string reason;
    bool appended = false;  // the body continued the bytes the file held
    bool restarted = false; // the file was emptied and started afresh
};

PackageTransfer::PackageTransfer(HttpClient& http, Log& log, TransferHooks hooks,
                                 std::vector<std::chrono::milliseconds> retryPauses)
    : http_(http), log_(log), hooks_(std::move(hooks)), retryPauses_(std::move(retryPauses)) {}

TransferOutcome PackageTransfer::run(const std::string& name, const std::string& url,
                                     const std::string& partPath, bool withSha256) {
    TransferOutcome outcome;
    PartialFile file;
    // A file that never received a byte is no start for the next run.
    auto ended = [&](TransferOutcome::End end) {
        outcome.end = end;
        if (file.size() == 0)
            ::unlink(partPath.c_str());
        return outcome;
    };
    auto failed = [&](std::string why) {
        outcome.error = std::move(why);
        return ended(TransferOutcome::End::Failed);
    };
    if (Status opened = file.open(partPath); !opened.ok()) {
        outcome.error = opened.message();
        return outcome; // not ours: whatever is at that name stays
    }
    std::optional<Sha256> hash;
    if (withSha256) {
        hash.emplace();
        // The digest must take in the bytes already held before a request adds to them: with 1000
        // bytes kept, those are hashed here and a resumed answer supplies the rest.
        Status read = file.readAll([&hash](std::string_view block) { hash->update(block); });
        if (!read.ok())
            return failed(read.message());
    }
    // Bytes from an earlier run count as resumed only once a server agrees
    // to continue them; a whole answer replaces them.
    bool mixed = false;
    const std::size_t attempts = retryPauses_.size() + 1;
    for (std::size_t n = 1;; ++n) {
        const Attempt a = request(name, url, file, hash ? &*hash : nullptr);
        hooks_.requestEnded();
        if (a.restarted)
            mixed = false;
        // Stays set over later attempts that append nothing; only emptying the file clears it.
        if (a.appended)
            mixed = true;
        switch (a.end) {
        case Attempt::End::Complete: {
            // Closed before success is reported, so an error on closing fails the run.
            if (Status done = file.close(); !done.ok())
                return failed(done.message());
            outcome.end = TransferOutcome::End::Complete;
            outcome.bytes = file.size();
            outcome.resumed = mixed;
            if (hash) {
                outcome.sha256 = hash->finishHex();
                if (outcome.sha256.empty())
                    return failed("cannot compute the SHA-256 of " + partPath);
            }
            return outcome;
        }
        case Attempt::End::Cancelled:
            return ended(TransferOutcome::End::Cancelled);
        case Attempt::End::Failed:
            return failed(a.reason);
        case Attempt::End::Retry:
            break;
        }
        // Keeps the index below in range: with three pauses, the fourth attempt ends the run here
        // with its own reason.
        if (n == attempts)
            return failed(a.reason);
        const std::chrono::milliseconds pause = retryPauses_[n - 1];
        log_.WriteLog("Retrying [" + name + "] in " + SecondsText(pause) + " s (attempt " +
                      std::to_string(n + 1) + " of " + std::to_string(attempts) + "): " + a.reason);
        if (!hooks_.pauseUnlessCancelled(pause))
            return ended(TransferOutcome::End::Cancelled);
    }
}

// Sends one GET from the end of the file. The callbacks mostly note what happened, and the ending
// is decided after the transfer returns, because a callback that stops it leaves a result that
// does not tell why.
PackageTransfer::Attempt PackageTransfer::request(const std::string& name, const std::string& url,
                                                  PartialFile& file, Sha256* hash) {
    using End = Attempt::End;
    const std::int64_t offset = file.size();
    if (offset > 0)
        log_.WriteLog("Resuming [" + name + "] from byte " + std::to_string(offset));
    if (hooks_.requestStarting)
        hooks_.requestStarting(offset);

    Attempt attempt;
    Status written;    // the first write that failed
    long rejected = 0; // a retry status: its body is not kept
    std::string restartReason;
    bool started = false;
    std::int64_t resumedBytes = 0;
    // Empties file and digest together. False means the truncation failed, which also stops the
    // transfer when a callback returns it.
    auto startAfresh = [&] {
        if (file.size() > 0) {
            written = file.truncate();
            attempt.restarted = true;
        }
        if (hash)
            hash->reset();
        return written.ok();
    };
    // Gives up this request with the file emptied, so the next attempt asks from byte 0. That uses
    // up one attempt.
    auto cannotResume = [&](long status) {
        restartReason = status == 416
                            ? "the server cannot resume from byte " + std::to_string(offset)
                            : "the server sent bytes that were not asked for";
        (void)startAfresh();
    };

    HttpClient::GetRequest get;
    get.url = url;
    get.rangeFrom = offset;
    get.onResponse = [&](const ResponseStart& response) {
        started = true;
        if (IsRetryStatus(response.status)) {
            rejected = response.status;
            return false;
        }
        // Only a 206 that begins exactly at the file's end may be appended: with 1000 bytes held,
        // an answer starting at byte 0 would store the beginning twice.
        if (offset > 0 && response.status == 206 && response.rangeFirst == offset) {
            attempt.appended = true;
            resumedBytes = offset;
            return true;
        }
        if (offset > 0 && (response.status == 206 || response.status == 416)) {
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
        written = file.append(block);
        if (!written.ok())
            return false;
        // Hashed after the write, so a block that did not reach the file stays out of the digest.
        if (hash)
            hash->update(block);
        return true;
    };
    get.onBlock = [&](std::int64_t length, std::int64_t received) {
        // resumedBytes is still 0 when the whole body is sent again, so the discarded bytes are
        // not reported as resumed.
        return hooks_.progress(length, resumedBytes, received);
    };
    get.keepGoing = [this] { return !hooks_.cancelled(); };
    const HttpResult r = http_.get(get);

    // Tested first: a cancelled transfer would otherwise be taken for a failed one and perhaps
    // retried.
    if (hooks_.cancelled()) {
        attempt.end = End::Cancelled;
        return attempt;
    }
    if (!started && r.ok()) { // no body: the status alone tells
        if (IsRetryStatus(r.status))
            rejected = r.status;
        else if (offset > 0 && r.status == 416)
            cannotResume(r.status);
        else if (offset > 0 && r.status != 206)
            (void)startAfresh(); // the whole file is empty
    }
    // The order matters: a callback's refusal makes the transfer itself fail, so the noted reasons
    // come before the error in r. A failed write ends the run without a retry.
    if (!written.ok()) {
        attempt.end = End::Failed;
        attempt.reason = written.message();
    } else if (rejected != 0) {
        attempt.end = End::Retry;
        attempt.reason = HttpStatusText(rejected);
    } else if (!restartReason.empty()) {
        attempt.end = End::Retry;
        attempt.reason = restartReason;
    } else if (r.ok()) {
        attempt.end = End::Complete;
    } else {
        // Bytes that arrived before a transient error stay in the file, and the next attempt goes
        // on from them.
        attempt.end = r.transient ? End::Retry : End::Failed;
        attempt.reason = r.error;
    }
    return attempt;
}
