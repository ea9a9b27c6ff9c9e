/*
 * Fetches one file into a part file over several range requests at once, driven by one curl multi
 * loop. A session lives for one file: its first request asks for everything from a start offset
 * on, and the matching 206 answer gives the length from which the plan of pieces is made, unless a
 * record from an earlier run already gave it. From then on, free connections take pieces from the
 * plan, and blocks are written at the position the plan names. Between rounds the loop hashes the
 * bytes in place from the start and saves the record. Failing sources are paused or dropped, and
 * the caller is told when the file can only be had whole.
 */
#include "engine/RangedDownload.h"

#include "base/Files.h"
#include "base/WriteAll.h"

#include "base/Log.h"
#include "base/TextUtil.h"
#include "base/UniqueFd.h"
#include "engine/CurlTransfer.h"
#include "engine/RangePlan.h"
#include "engine/RangeRecord.h"
#include "engine/Sha256.h"
#include "engine/TextAnswer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The longest pause a busy server gets, however often it says so.
constexpr std::chrono::milliseconds MaxBusyPause = 30s;
// How long one look at the transfers may wait: a cancel is seen this soon.
constexpr int PollMs = 100;
// Bytes the digest takes in per round of transfers, so the round stays short.
constexpr std::int64_t HashPerRound = 4 * 1024 * 1024;

// Taken from the steady clock, so a change of the system time neither stretches a pause nor spoils
// a measured speed. The values are meant to be compared with each other, not shown as a time of
// day.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A connection that carries more than this (bytes per millisecond: 8 MB/s)
// is not held back by a per-connection cap: a second one to the same server
// would only share the line and cost a TLS handshake.
constexpr double CappedBelowBytesPerMs = 8000;
// A connection's speed is judged after it has run this long (or at the end of
// a shorter piece).
constexpr std::int64_t RateAfterMs = 300;

// Shared by the sources whose URLs have the same label, so two paths on one server share one
// allowance and one pause. growIfCapped() raises the allowance by one at a time; a busy answer
// lowers it, but not below 1.
struct Host {
    int allowed = 1;   // connections it may have now; grows while they are capped
    bool busy = false; // answered 503 or 429: it never grows again
    int active = 0;
    // A later success does not reset this, so the pause keeps doubling from where it stood.
    int busyAnswers = 0;
    std::int64_t pausedUntilMs = 0;
};

// Either flag takes the source out of use for the rest of the session. They are kept apart because
// loop() reports WholeFileOnly, not Failed, if a source is wholeOnly.
struct Source {
    DownloadSource where;
    std::string label;
    std::size_t host = 0;
    // Counted over the whole session: a piece delivered in between does not lower it.
    int failures = 0;
    bool dropped = false;
    bool wholeOnly = false;
    std::int64_t bytes = 0; // brought in this run
};

// One connection's request for one piece.
struct Connection {
    explicit Connection(const HttpClientSettings& http) : transfer(http) {}

    // None holds until the answer has been judged. Piece lets write() take bytes in; the others
    // end the request and tell ended() how to react. Disk is not the source's doing and costs it
    // no failure.
    enum class Verdict { None, Piece, Busy, NoRanges, Status, Disk };
    CurlTransfer transfer;
    HttpClient::GetRequest request;
    bool inUse = false;
    std::size_t source = 0;
    int piece = 0;
    bool probe = false; // asks for the first piece, the file's length unknown
    // The range as it was requested. The plan may shorten the piece afterwards, and write()
    // compares the two to see whether the server would go on sending bytes that are no longer
    // wanted.
    ByteRange asked;
    Verdict verdict = Verdict::None;
    long status = 0;
    std::string why;
    std::int64_t startMs = 0;
    std::int64_t brought = 0;
    bool rated = false; // its speed has been judged
};

// Holds the state of one file's download. There are no locks: the callbacks given to a request
// change the same plan and counters as the loop, and they do so while the loop drives curl.
class Session final {
    // How the transfers of a file ended.
    enum class End {
        Complete,
        Cancelled,
        Failed,
        WholeFileOnly, // no source that answered honours ranges
    };

  public:
    // Keeps references to http, log, hooks and options, so these must outlive the session, as must
    // the multi handle, which it does not own. The strings are copied.
    Session(CURLM* multi, const HttpClientSettings& http, Log& log, const RangedHooks& hooks,
            const RangedOptions& options, const std::string& name, const std::string& partPath,
            const std::string& sha256)
        : http_(http), log_(log), hooks_(hooks), options_(options), name_(name),
          partPath_(partPath), recordPath_(RangeRecordPath(partPath)), sha256_(sha256),
          multi_(multi) {}

    // The multi handle outlives the session, so no transfer of ours may stay in it. After
    // stopAll() nothing is left to remove; this covers leaving run() by an exception.
    ~Session() {
        for (auto& c : connections_)
            if (c->inUse)
                curl_multi_remove_handle(multi_, c->transfer.handle());
    }

    Result<RangedFetch> run(const std::vector<DownloadSource>& sources) {
        // Sources come before open(): a record found there starts the plan at once, and the piece
        // size depends on the number of hosts.
        for (const DownloadSource& s : sources)
            addSource(s);
        if (Status opened = open(); !opened.ok())
            return opened.failure();
        log_.WriteLog("Downloading [" + name_ + "] from " + std::to_string(sources_.size()) +
                      (sources_.size() == 1 ? " source" : " sources"));
        if (plan_ && plan_->doneBytes() > 0)
            log_.WriteLog("Resuming [" + name_ + "]: " + std::to_string(plan_->doneBytes()) +
                          " of " + std::to_string(plan_->total()) + " bytes in place");

        const End end = loop();
        stopAll();
        // A complete file is synced and renamed by the caller; a record that
        // a crash before that leaves still holds what it said.
        if (plan_ && end != End::Complete)
            (void)saveRecord();
        RangedFetch fetched;
        fetched.arrived = arrived_;
        switch (end) {
        case End::Cancelled:
            return Failure{ErrorCode::Cancelled, "cancelled"};
        // A disk failure is reported ahead of any source's failure, since another source could not
        // have helped.
        case End::Failed:
            if (!fatal_.empty())
                return Failure{ErrorCode::Disk, fatal_};
            return Failure{ErrorCode::Transport, "no source could deliver [" + name_ + "]" +
                                                     (lastWhy_.empty() ? "" : ": " + lastWhy_)};
        case End::WholeFileOnly:
            fetched.wholeFileOnly = true;
            return fetched;
        case End::Complete:
            break;
        }
        logShares();
        // The loop hashes at most 4 MiB a round, so the digest may lag behind the download. If it
        // stands at 60 MiB of a 100 MiB file, the last 40 MiB are read here.
        if (Status hashed = hashPrefix(plan_->total()); !hashed.ok())
            return hashed.failure();
        fd_.reset();
        // The digest is handed back, not compared here; in this class the expected sha256_ goes
        // only to the reading and writing of the record.
        fetched.file.sha256 = hash_.finishHex();
        if (fetched.file.sha256.empty())
            return Failure{ErrorCode::Other, "cannot compute the SHA-256 of " + partPath_};
        fetched.file.bytes = plan_->total();
        return fetched;
    }

  private:
    // Leaves one of two states behind: a plan, if a record was found, or just prefix_, which is 0
    // for a new file. startWhatCan() sends a probe in the second case.
    Status open() {
        // There is no O_TRUNC, because bytes left by an earlier run are to be kept. O_NOFOLLOW
        // makes the open fail on a symbolic link instead of writing to its target.
        fd_.reset(::open(partPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd_.valid())
            return Status::Fail(ErrorCode::Disk,
                                "cannot create " + partPath_ + ": " + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return Status::Fail(ErrorCode::Disk, "cannot create " + partPath_);
        if (std::optional<RangeRecord> record = ReadRangeRecord(recordPath_, sha256_)) {
            // Only bytes the file still holds count.
            std::vector<ByteRange> done;
            // A range counts whole or not at all. For a file of 1000 bytes, 0 to 999 is kept,
            // while 900 to 1000 is left out and fetched again.
            for (const ByteRange& r : record->done)
                if (r.last < st.st_size)
                    done.push_back(r);
            // Cuts or extends the file to the recorded length. Added space reads as zeros, so the
            // ranges had to be checked against the old size first.
            if (st.st_size != record->total && ::ftruncate(fd_.get(), record->total) != 0)
                return Status::Fail(ErrorCode::Disk,
                                    "cannot write " + partPath_ + ": " + std::strerror(errno));
            startPlan(record->total, done);
        } else {
            // Without a record the file is what a single stream left: its
            // bytes from the start. The final digest catches any that are
            // not this file's.
            ::unlink(recordPath_.c_str());
            // The probe will ask from here on: with 5000 bytes left behind, it starts at byte
            // 5000.
            prefix_ = st.st_size;
        }
        return {};
    }

    // Aims at four pieces per connection and reckons with at least three hosts. For 2 hosts, 4
    // connections each and 480 MB, that is 3 * 4 = 12 connections, 48 pieces and 10 MB a piece,
    // before the limits are applied.
    void startPlan(std::int64_t total, const std::vector<ByteRange>& done) {
        const int connections =
            static_cast<int>(std::max<std::size_t>(hosts_.size(), 3)) * options_.connectionsPerHost;
        // std::clamp needs its lower bound not to exceed the upper one, so the upper bound is
        // raised to minPieceBytes if maxPieceBytes is smaller.
        const std::int64_t piece = std::clamp<std::int64_t>(
            total / (std::int64_t{connections} * 4), options_.minPieceBytes,
            std::max(options_.minPieceBytes, options_.maxPieceBytes));
        plan_.emplace(total, done, piece, options_.minStealBytes);
        startDone_ = plan_->doneBytes();
    }

    void addSource(const DownloadSource& where) {
        Source s;
        s.where = where;
        s.label = SourceLabel(where.url);
        // Host names do not distinguish case, so the label is lowered before it is looked up; the
        // log keeps the spelling of the URL.
        const std::string key = ToLower(s.label);
        auto known = std::find(hostKeys_.begin(), hostKeys_.end(), key);
        if (known == hostKeys_.end()) {
            hostKeys_.push_back(key);
            hosts_.push_back(Host{});
            // An index rather than a pointer, because hosts_ may move its elements as it grows.
            s.host = hosts_.size() - 1;
        } else {
            s.host = static_cast<std::size_t>(known - hostKeys_.begin());
        }
        sources_.push_back(std::move(s));
    }

    [[nodiscard]] bool usable(const Source& s) const { return !s.dropped && !s.wholeOnly; }

    // A round checks for an end, starts requests, lets curl move data, settles the finished
    // requests, then reports progress, hashes, saves the record and waits. A callback or step that
    // fails on the disk just sets fatal_, and the next round ends on it. A cancel is looked at
    // first and wins even over a complete file.
    End loop() {
        std::int64_t lastRecordMs = NowMs();
        std::int64_t recordedBytes = plan_ ? plan_->doneBytes() : 0;
        for (;;) {
            if (hooks_.cancelled())
                return End::Cancelled;
            if (!fatal_.empty())
                return End::Failed;
            if (plan_ && plan_->complete())
                return End::Complete;
            startWhatCan();
            if (running_ == 0) {
                if (std::none_of(sources_.begin(), sources_.end(),
                                 [this](const Source& s) { return usable(s); })) {
                    // One source that does not honour ranges is enough: the file can still be
                    // asked from it whole, even if the others failed.
                    const bool noRanges = std::any_of(sources_.begin(), sources_.end(),
                                                      [](const Source& s) { return s.wholeOnly; });
                    return noRanges ? End::WholeFileOnly : End::Failed;
                }
                // Every source left waits out a pause.
                std::this_thread::sleep_for(20ms);
                continue;
            }
            int still = 0;
            curl_multi_perform(multi_, &still);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                for (auto& c : connections_)
                    if (c->inUse && c->transfer.handle() == msg->easy_handle) {
                        // Copied out first, because curl no longer guarantees msg once its handle
                        // has been removed.
                        const CURLcode code = msg->data.result;
                        curl_multi_remove_handle(multi_, c->transfer.handle());
                        ended(*c, c->transfer.finish(code));
                        break;
                    }
            }
            if (plan_ && hooks_.progress)
                hooks_.progress(plan_->doneBytes(), plan_->total(), arrived_);
            // The digest follows the bytes in place from the start while the
            // rest arrives, a few MB a round, read back from the page cache.
            if (plan_ && !plan_->done().empty() && plan_->done().front().first == 0) {
                // SHA-256 takes bytes in order, so only the range that begins at byte 0 can be fed
                // to it. Since last is inclusive, 1 is added: with 10 MiB in place and 4 MiB
                // hashed, this round goes up to 8 MiB.
                const std::int64_t upTo =
                    std::min(plan_->done().front().last + 1, hashed_ + HashPerRound);
                if (Status hashed = hashPrefix(upTo); !hashed.ok())
                    fatal_ = hashed.message();
            }
            // Each save syncs the file, so it is done only when bytes have arrived and recordEvery
            // has passed since the last one.
            if (plan_ && plan_->doneBytes() != recordedBytes &&
                NowMs() - lastRecordMs >= options_.recordEvery.count()) {
                if (Status saved = saveRecord(); !saved.ok())
                    fatal_ = saved.message();
                lastRecordMs = NowMs();
                recordedBytes = plan_->doneBytes();
            }
            // If the requests that were running have all ended, there is nothing to wait for, and
            // the next round starts new ones at once.
            if (running_ > 0)
                curl_multi_poll(multi_, nullptr, 0, PollMs, nullptr);
        }
    }

    // Both limits are the host's, so two sources on the same server cannot exceed its allowance
    // between them.
    [[nodiscard]] bool hostFree(const Source& s, std::int64_t now) const {
        const Host& h = hosts_[s.host];
        return h.pausedUntilMs <= now && h.active < h.allowed;
    }

    void startWhatCan() {
        const std::int64_t now = NowMs();
        if (!plan_) {
            // The first request learns the file's length; the others wait for it.
            if (running_ > 0)
                return;
            for (std::size_t i = 0; i < sources_.size(); ++i) {
                if (!usable(sources_[i]) || !hostFree(sources_[i], now))
                    continue;
                // The rest of the file: the others take their pieces out of
                // it as soon as its length is known. A closed range could
                // reach past the end, which not every server clips.
                start(i, 0, {prefix_, std::numeric_limits<std::int64_t>::max()}, true);
                // If start() failed, it dropped the source and running_ is still 0, so a following
                // round tries the next one.
                return;
            }
            return;
        }
        // Round by round, one more connection to each source that may have
        // one, the chosen location first.
        for (bool started = true; started;) {
            started = false;
            for (std::size_t i = 0; i < sources_.size(); ++i) {
                if (!usable(sources_[i]) || !hostFree(sources_[i], now))
                    continue;
                // Taken only after the source and its host have passed the checks: a piece that is
                // taken must be started or given back.
                std::optional<RangePlan::Piece> piece = plan_->take(now);
                // The plan is not told which source asks, so no piece for this one means none for
                // the others either.
                if (!piece)
                    return;
                if (piece->stolen)
                    ++shared_;
                start(i, piece->id, piece->range, false);
                // Two sources on hosts that allow 3 and 1 connections get one each in the first
                // pass, then the first source gets one more in the second and third. The fourth
                // pass starts nothing and ends the loop.
                started = true;
            }
        }
    }

    // Hands out an idle connection before making a new one. The callbacks set in start() hold a
    // reference to it, so each one sits behind a unique_ptr and keeps its address when the vector
    // grows.
    Connection& freeConnection() {
        for (auto& c : connections_)
            if (!c->inUse)
                return *c;
        connections_.push_back(std::make_unique<Connection>(http_));
        return *connections_.back();
    }

    // Resets what an earlier request left in the connection, then hands it to curl. If that fails,
    // the piece goes back to the plan and the source is dropped at once, without waiting for
    // failuresToDrop.
    void start(std::size_t source, int piece, ByteRange range, bool probe) {
        Connection& c = freeConnection();
        c.source = source;
        c.piece = piece;
        c.probe = probe;
        c.asked = range;
        c.verdict = Connection::Verdict::None;
        c.status = 0;
        c.why.clear();
        c.startMs = NowMs();
        c.brought = 0;
        c.rated = false;
        c.request = HttpClient::GetRequest{};
        c.request.url = sources_[source].where.url;
        c.request.rangeFrom = range.first;
        c.request.rangeTo = probe ? -1 : range.last;
        c.request.openRange = probe;
        c.request.onResponse = [this, &c](const ResponseStart& r) { return judge(c, r); };
        c.request.sink = [this, &c](std::string_view block) { return write(c, block); };
        c.request.keepGoing = [this] { return !hooks_.cancelled(); };
        const Status prepared =
            c.transfer.prepare(c.request, false, sources_[source].where.followRedirects);
        if (!prepared.ok() || curl_multi_add_handle(multi_, c.transfer.handle()) != CURLM_OK) {
            // A probe has no piece yet, so there is nothing to give back.
            if (plan_ && !probe)
                plan_->release(piece);
            drop(sources_[source],
                 prepared.message().empty() ? "cannot start a request" : prepared.message());
            return;
        }
        // These three change together, and only once curl has the handle, so a failed start leaves
        // the counts alone. ended() and stopAll() take them back.
        c.inUse = true;
        ++hosts_[sources_[source].host].active;
        ++running_;
    }

    // The last byte the answer must end with.
    [[nodiscard]] std::int64_t expectedLast(const Connection& c, std::int64_t total) const {
        // A probe's asked.last is the largest 64-bit number, so for a file of 1000 bytes it
        // becomes 999. A piece from 0 to 499 keeps its 499.
        return std::min(c.asked.last, total - 1);
    }

    // Decides from status and headers whether the body may be written; returning false ends the
    // transfer, and ended() acts on the verdict. The range must match exactly, since bytes from
    // another offset would land in the wrong place.
    bool judge(Connection& c, const ResponseStart& r) {
        using V = Connection::Verdict;
        c.status = r.status;
        if (r.status == 503 || r.status == 429) {
            c.verdict = V::Busy;
            return false;
        }
        // The body of a 200 begins at byte 0 whatever was asked, so it does not fit a piece. A
        // probe from byte 0 is turned down as well.
        if (r.status == 200) {
            c.verdict = V::NoRanges;
            c.why = "the server sent the whole file";
            return false;
        }
        if (r.status != 206) {
            c.verdict = V::Status;
            return false;
        }
        // The first matching answer, or the record, fixes the length. A source that later names
        // 1001 bytes for a file of 1000 holds something else and is not used.
        const std::int64_t total = plan_ ? plan_->total() : r.rangeTotal;
        if (r.rangeFirst != c.asked.first || total <= 0 || r.rangeTotal != total ||
            r.rangeLast != expectedLast(c, total)) {
            c.verdict = V::NoRanges;
            c.why = plan_ && r.rangeTotal != total && r.rangeTotal > 0
                        ? "it names another length"
                        : "its Content-Range does not match the request";
            return false;
        }
        // Turns the probe into an ordinary piece. Each step builds on the one before: the plan,
        // the record written from it, the file's full length, then the claim.
        if (c.probe) {
            std::vector<ByteRange> done;
            // Ranges include their last byte, so a prefix of 5000 bytes is 0 to 4999.
            if (prefix_ > 0)
                done.push_back({0, prefix_ - 1});
            startPlan(total, done);
            // The record first: a file grown to its length without one would
            // pass for a single stream's bytes.
            if (Status saved = saveRecord(); !saved.ok()) {
                c.verdict = V::Disk;
                fatal_ = saved.message();
                return false;
            }
            if (::ftruncate(fd_.get(), total) != 0) {
                c.verdict = V::Disk;
                fatal_ = "cannot write " + partPath_ + ": " + std::strerror(errno);
                return false;
            }
            // The plan may shorten this piece later for other connections. write() asks it for
            // position and room at each block, so that needs no new request.
            std::optional<RangePlan::Piece> piece = plan_->claim(c.asked, NowMs());
            if (!piece) {
                c.verdict = V::Disk;
                fatal_ = "the first piece of [" + name_ + "] cannot be placed";
                return false;
            }
            // Set together, because ended() and stopAll() release the piece of a connection that
            // is not a probe. After a disk failure above, probe is still true and nothing is
            // released.
            c.piece = piece->id;
            c.probe = false;
        }
        c.verdict = V::Piece;
        return true;
    }

    // Takes in a block at the place the plan names. Suppose 0 to 9999 was asked and the part from
    // 6000 on was given away: after byte 5999 it returns false and the transfer stops. A request
    // that reaches its own last byte returns true and may end normally.
    bool write(Connection& c, std::string_view block) {
        if (c.verdict != Connection::Verdict::Piece || !plan_)
            return false;
        const std::int64_t at = plan_->position(c.piece);
        // A block may run past the end of a shortened piece: with 1000 bytes left and a block of
        // 16384, only the first 1000 are written.
        const std::int64_t keep =
            std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), plan_->left(c.piece));
        // Written before the plan counts the bytes, so the record cannot name any that were not
        // handed to the file.
        if (keep > 0 && !WriteAt(fd_.get(), block.substr(0, static_cast<std::size_t>(keep)), at)) {
            c.verdict = Connection::Verdict::Disk;
            fatal_ = "cannot write " + partPath_ + ": " + std::strerror(errno);
            return false;
        }
        (void)plan_->arrived(c.piece, keep, NowMs());
        arrived_ += keep;
        sources_[c.source].bytes += keep;
        c.brought += keep;
        if (!c.rated && NowMs() - c.startMs >= RateAfterMs) {
            c.rated = true;
            growIfCapped(c);
        }
        // Its end went to another connection: stop here rather than fetch
        // bytes that another one brings.
        return !(plan_->filled(c.piece) && at + keep - 1 < expectedLast(c, plan_->total()));
    }

    // Puts the counts right first, whatever the outcome, and then judges the source. The
    // connection is free for reuse from here on.
    void ended(Connection& c, const HttpResult& r) {
        using V = Connection::Verdict;
        c.inUse = false;
        --running_;
        Source& s = sources_[c.source];
        Host& h = hosts_[s.host];
        --h.active;
        // Asked before release() gives the piece up.
        const bool filled = c.verdict == V::Piece && plan_ && plan_->filled(c.piece);
        if (plan_ && !c.probe)
            plan_->release(c.piece);
        // A short piece can end before write() had the time to judge its speed, so that is done
        // now.
        if (filled && !c.rated)
            growIfCapped(c);
        // With a filled piece the result is not looked at: a transfer that write() cut short can
        // end in an error although it brought all that was wanted.
        if (hooks_.cancelled() || filled || c.verdict == V::Disk)
            return;
        // Without a body the answer may not have been judged, so the status comes from the result.
        // A 206 stays at None and counts below as an answer that ended early.
        if (c.verdict == V::None && r.ok()) { // an answer without a body
            c.status = r.value().status;
            if (c.status == 503 || c.status == 429)
                c.verdict = V::Busy;
            else if (c.status != 206)
                c.verdict = V::Status;
        }
        if (c.probe && c.status == 416 && prefix_ > 0) {
            // The bytes a single stream left run past the file: start afresh.
            log_.WriteLog("Restarting [" + name_ +
                          "] from byte 0: the server cannot resume "
                          "from byte " +
                          std::to_string(prefix_));
            // There is no plan yet, so nothing has been hashed and the digest needs no reset. The
            // next probe asks from byte 0, and the source is not charged with a failure.
            prefix_ = 0;
            if (::ftruncate(fd_.get(), 0) != 0)
                fatal_ = "cannot write " + partPath_ + ": " + std::strerror(errno);
            return;
        }
        switch (c.verdict) {
        case V::Busy: {
            // Connections already running go on; hostFree() just starts no new one until active
            // has fallen below the new allowance.
            h.allowed = std::max(1, h.allowed - 1);
            h.busy = true;
            ++h.busyAnswers;
            // Doubles with each busy answer: a busyPause of 1000 ms gives 1, 2, 4, 8 and 16
            // seconds, then 30 from the cap. The shift stops at 10 to keep the factor from
            // overflowing.
            const auto pause = std::min<std::chrono::milliseconds>(
                options_.busyPause * (1 << std::min(h.busyAnswers - 1, 10)), MaxBusyPause);
            h.pausedUntilMs = NowMs() + pause.count();
            log_.WriteLog("Source " + s.label + " of [" + name_ + "] is busy: " +
                          HttpStatusText(c.status) + "; " + std::to_string(h.allowed) +
                          (h.allowed == 1 ? " connection" : " connections") + " after a pause of " +
                          std::to_string(pause.count()) + " ms");
            // Being busy counts as a failure too, so a server that stays busy is dropped in the
            // end instead of being asked forever.
            failed(s, HttpStatusText(c.status));
            return;
        }
        case V::NoRanges:
            // Takes effect at once, without counting failures. Other sources on the same host are
            // still tried.
            s.wholeOnly = true;
            log_.WriteLog("Source " + s.label + " of [" + name_ + "] does not honour ranges (" +
                          c.why + ")");
            return;
        case V::Status:
            failed(s, HttpStatusText(c.status));
            return;
        // Reached with None, or with a piece that was accepted but not filled: the connection
        // broke, or the answer ended cleanly before its last byte.
        default:
            failed(s, !r.ok() ? r.message() : "the answer ended early");
        }
    }

    // Connections to a server open one by one, while each is capped.
    void growIfCapped(const Connection& c) {
        Host& h = hosts_[sources_[c.source].host];
        const std::int64_t elapsed = NowMs() - c.startMs;
        // 2,000,000 bytes in 400 ms are 5000 per millisecond, which counts as capped and allows
        // one more connection; 4,000,000 bytes would be 10000 and allow none. With no time
        // elapsed, nothing is concluded.
        const bool capped =
            elapsed > 0 && double(c.brought) / double(elapsed) < CappedBelowBytesPerMs;
        if (capped && !h.busy && h.allowed < options_.connectionsPerHost)
            ++h.allowed;
    }

    void failed(Source& s, const std::string& why) {
        // Kept even for a source already dropped, since run() names the latest reason if the
        // download fails.
        lastWhy_ = why;
        if (s.dropped) // a request that was still running when it was dropped
            return;
        ++s.failures;
        log_.WriteLog("Source " + s.label + " of [" + name_ + "] failed (" +
                      std::to_string(s.failures) + " of " +
                      std::to_string(options_.failuresToDrop) + "): " + why);
        if (s.failures >= options_.failuresToDrop)
            drop(s, "after " + std::to_string(s.failures) + " failures");
    }

    // Requests of this source that are still running are left alone and may deliver their pieces;
    // it just gets no new ones.
    void drop(Source& s, const std::string& why) {
        if (s.dropped)
            return;
        s.dropped = true;
        log_.WriteLog("Dropping source " + s.label + " of [" + name_ + "] " + why);
    }

    // Does not go through ended(): requests stopped here are no failures of their sources and must
    // not be logged or counted as such.
    void stopAll() {
        for (auto& c : connections_) {
            if (!c->inUse)
                continue;
            curl_multi_remove_handle(multi_, c->transfer.handle());
            c->inUse = false;
            --hosts_[sources_[c->source].host].active;
            if (plan_ && !c->probe)
                plan_->release(c->piece);
        }
        running_ = 0;
    }

    // Adds the file's bytes from where the digest stands up to upTo.
    Status hashPrefix(std::int64_t upTo) {
        std::string block(1 << 16, '\0');
        // hashed_ moves on with each block, so it agrees with the digest even after a failure, and
        // a call with upTo at or below it reads nothing.
        while (hashed_ < upTo) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(upTo - hashed_, static_cast<std::int64_t>(block.size())));
            const ssize_t n = ::pread(fd_.get(), block.data(), want, static_cast<off_t>(hashed_));
            if (n < 0 && errno == EINTR)
                continue;
            // Reading 0 bytes means the file is shorter than the plan says. That sets no errno, so
            // EIO is reported in its place.
            if (n <= 0)
                return Status::Fail(ErrorCode::Disk, "cannot read " + partPath_ + ": " +
                                                         std::strerror(n == 0 ? EIO : errno));
            hash_.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
            hashed_ += n;
        }
        return {};
    }

    // The record may only name bytes that are on the disk.
    Status saveRecord() {
        // The sync has to come first: in the other order a power cut could leave a record that
        // names bytes which never reached the disk. A plan must exist when this is called.
        if (fd_.valid() && ::fdatasync(fd_.get()) != 0)
            return Status::Fail(ErrorCode::Disk,
                                "cannot write " + partPath_ + ": " + std::strerror(errno));
        return WriteRangeRecord(recordPath_, RangeRecord{sha256_, plan_->total(), plan_->done()});
    }

    void logShares() {
        std::string line = "Downloaded [" + name_ + "]:";
        bool first = true;
        for (const Source& s : sources_) {
            line += std::string(first ? " " : ", ") + std::to_string(s.bytes) + " bytes from " +
                    s.label;
            first = false;
        }
        // Covers the bytes of a record as well as those a single stream left, since both enter the
        // plan as done.
        if (startDone_ > 0)
            line += ", " + std::to_string(startDone_) + " in place before";
        log_.WriteLog(line);
    }

    const HttpClientSettings& http_;
    Log& log_;
    const RangedHooks& hooks_;
    const RangedOptions& options_;
    const std::string name_;
    const std::string partPath_;
    const std::string recordPath_;
    const std::string sha256_;

    UniqueFd fd_;
    std::int64_t prefix_ = 0; // bytes a single stream left, before the length is known
    // Empty until a record or the probe's answer gives the length; set once and then kept to the
    // end.
    std::optional<RangePlan> plan_;
    std::int64_t startDone_ = 0;
    std::int64_t arrived_ = 0;
    int shared_ = 0;
    int running_ = 0;
    std::string fatal_;   // a failure of the disk: the download ends
    std::string lastWhy_; // the latest failure of a source
    std::vector<std::string> hostKeys_;
    // Same order as hostKeys_, and Source::host is an index into it.
    std::vector<Host> hosts_;
    std::vector<Source> sources_;
    std::vector<std::unique_ptr<Connection>> connections_;
    CURLM* multi_;
    Sha256 hash_;
    std::int64_t hashed_ = 0; // the digest holds the file's bytes up to here
};

} // namespace

// Names a server in the log and serves as the key of its Host. The port stays in, so two ports on
// one machine count as two hosts. Without "://" the text is read from its start.
std::string SourceLabel(const std::string& url) {
    std::size_t from = url.find("://");
    from = from == std::string::npos ? 0 : from + 3;
    std::size_t to = url.find_first_of("/?#", from);
    std::string authority =
        url.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1); // never a user name or password
    // Control characters and bytes outside ASCII could garble a log line. The cast matters where
    // char is signed: bytes from 0x80 on would be negative there.
    for (char& ch : authority)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e)
            ch = '?';
    return authority.substr(0, 200);
}

// Owns the multi handle, and with it the connections curl keeps open from one file to the next.
struct RangedDownload::Connections {
    ~Connections() {
        if (multi)
            curl_multi_cleanup(multi);
    }
    CURLM* multi = nullptr;
};

RangedDownload::RangedDownload(const HttpClientSettings& http, Log& log, RangedHooks hooks,
                               RangedOptions options)
    : http_(http), log_(log), hooks_(std::move(hooks)), options_(options) {}

// Defined here because Connections is a complete type only in this file.
RangedDownload::~RangedDownload() = default;

Result<RangedFetch> RangedDownload::run(const std::string& name,
                                        const std::vector<DownloadSource>& sources,
                                        const std::string& partPath, const std::string& sha256) {
    if (sources.empty())
        return Failure{ErrorCode::Other, "no source for [" + name + "]"};
    // Made at the first run and kept, so later files can reuse open connections.
    if (!connections_) {
        InitCurlOnce();
        auto made = std::make_unique<Connections>();
        made->multi = curl_multi_init();
        if (!made->multi)
            return Failure{ErrorCode::Other, "The HTTP client could not be created"};
        // Host::allowed counts by the server in the source's URL. This limit also holds where
        // redirects lead several sources to one server.
        curl_multi_setopt(made->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                          static_cast<long>(options_.connectionsPerHost));
        connections_ = std::move(made);
    }
    Session session(connections_->multi, http_, log_, hooks_, options_, name, partPath, sha256);
    return session.run(sources);
}
