#include "engine/download/RangeSession.h"

#include "base/Log.h"
#include "engine/download/RangeAnswer.h"
#include "engine/http/ConnectionLoss.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace pelorin::engine {

using namespace std::chrono_literals;

namespace {

// A connection's speed is judged after it has run this long (or at the end of
// a shorter piece).
constexpr std::int64_t RateAfterMs = 300;
// While one stream runs alone, the stretch its speed is judged by: short, so
// that on a capped line the others are not kept waiting for long.
constexpr std::int64_t JudgeLineMs = 50;
// How long a file started early may wait for its first answer before the
// one before it is handed over.
constexpr std::int64_t LaunchWithinMs = 100;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RangeSession::RangeSession(RangeTransfers& transfers, RangeHosts& hosts, base::Log& log,
                           const RangedHooks& hooks, const RangedOptions& options,
                           const std::string& name, const std::string& partPath,
                           const std::string& sha256, const TransferLimits& limits,
                           std::optional<ByteRange> span, bool early)
    : transfers_(transfers), hooks_(hooks), options_(options), name_(name),
      lines_(log, early), sources_(lines_, options, hosts, name), file_(partPath, sha256),
      line_(JudgeLineMs), expected_(limits.size), span_(span), remote_(limits.size),
      space_(partPath, limits.space) {}

RangeSession::~RangeSession() {
    stopAll();
}

base::Result<RangedFetch> RangeSession::run(const std::vector<DownloadSource>& sources) {
    if (base::Status begun = begin(sources); !begun.ok())
        return begun.failure();
    return drive(nullptr);
}

base::Status RangeSession::begin(const std::vector<DownloadSource>& sources) {
    for (const DownloadSource& s : sources)
        sources_.add(s);
    if (base::Status opened = open(); !opened.ok())
        return opened;
    lines_.write("Downloading [" + name_ + "] from " + std::to_string(sources_.size()) +
                 (sources_.size() == 1 ? " source" : " sources"));
    if (plan_ && plan_->doneBytes() > 0)
        lines_.write("Resuming [" + name_ + "]: " + std::to_string(plan_->doneBytes()) + " of " +
                     std::to_string(plan_->total()) + " bytes in place");
    lastRecordMs_ = NowMs();
    recordedBytes_ = plan_ ? plan_->doneBytes() : 0;
    return {};
}

void RangeSession::adopt() {
    lines_.release();
}

void RangeSession::launch() {
    const std::int64_t until = NowMs() + LaunchWithinMs;
    for (;;) {
        // With the length known, a round starts every piece it can.
        const bool known = plan_.has_value();
        const bool over = round().has_value();
        transfers_.perform(); // sends what the round started
        afterRound();
        if (over || known || running_ == 0 || NowMs() >= until)
            return;
        transfers_.wait();
    }
}

void RangeSession::halt() {
    stopAll();
    if (plan_ && !span_)
        (void)saveRecord();
}

base::Result<RangedFetch> RangeSession::drive(RangeBeside* beside) {
    const End end = loop(beside);
    stopAll();
    // A complete file is synced and renamed by the caller; a record that
    // a crash before that leaves still holds what it said.
    if (plan_ && end != End::Complete && !span_)
        (void)saveRecord();
    RangedFetch fetched;
    fetched.arrived = arrived_;
    switch (end) {
    case End::Cancelled:
        return base::Failure{base::ErrorCode::Cancelled, "cancelled"};
    case End::Failed:
        if (!fatal_.empty())
            return base::Failure{base::ErrorCode::Disk, fatal_};
        {
            base::Failure failure{
                base::ErrorCode::Transport,
                "no source could deliver [" + name_ + "]" +
                    (sources_.lastWhy().empty() ? "" : ": " + sources_.lastWhy())};
            // No source could be reached: the run stops as one that lost its
            // line, rather than fail the package.
            if (!serverRefused_ && lastLineLost_) {
                failure.code = lastLineLost_->code;
                failure.fault = lastLineLost_->fault;
                failure.transient = lastLineLost_->transient;
            }
            return failure;
        }
    case End::WholeFileOnly:
        fetched.wholeFileOnly = true;
        return fetched;
    case End::Complete:
        break;
    }
    sources_.logShares(startDone_);
    base::Result<FileDigest> digest = file_.finish(plan_->total());
    if (!digest.ok())
        return digest.failure();
    fetched.file.sha256 = std::move(digest.value().sha256);
    fetched.file.bytes = digest.value().bytes;
    return fetched;
}

base::Status RangeSession::open() {
    base::Result<RangePartFile::Start> opened = file_.open(expected_);
    if (!opened.ok())
        return opened.failure();
    for (const std::string& why : opened.value().discarded)
        lines_.write("Starting [" + name_ + "] afresh: " + why);
    if (span_) {
        // A stretch of the file is fetched whole each time.
        if (span_->size() <= 0)
            return base::Status::Fail(base::ErrorCode::Other,
                                      "no bytes to fetch of [" + name_ + "]");
        return file_.resize(0);
    }
    recorded_ = opened.value().record.has_value();
    if (const std::optional<RangeRecord>& record = opened.value().record)
        startPlan(record->total, record->done);
    else
        prefix_ = opened.value().prefix;
    return {};
}

void RangeSession::startPlan(std::int64_t total, const std::vector<ByteRange>& done) {
    const int connections = static_cast<int>(std::max<std::size_t>(sources_.hostCount(), 3)) *
                            options_.connectionsPerHost;
    const std::int64_t piece =
        std::clamp<std::int64_t>(total / (std::int64_t{connections} * 4), options_.minPieceBytes,
                                 std::max(options_.minPieceBytes, options_.maxPieceBytes));
    plan_.emplace(total, done, piece, options_.minStealBytes);
    startDone_ = plan_->doneBytes();
}

RangeSession::End RangeSession::loop(RangeBeside* beside) {
    for (;;) {
        if (const std::optional<End> end = round())
            return *end;
        // This file picks first: the one beside takes what it leaves.
        if (beside)
            beside->round(tail_);
        if (running_ > 0) {
            transfers_.perform();
            afterRound();
            if (beside)
                beside->afterRound();
            transfers_.wait();
            continue;
        }
        // Every source left waits out a pause; the file beside goes on.
        if (transfers_.running() > 0) {
            transfers_.perform();
            if (beside)
                beside->afterRound();
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::optional<RangeSession::End> RangeSession::round() {
    if (cancelled())
        return End::Cancelled;
    if (!fatal_.empty())
        return End::Failed;
    if (plan_ && plan_->complete())
        return End::Complete;
    if (!sharing_ && plan_ && sources_.anyHostCapped()) {
        // An earlier file found the line capped: every source joins as
        // soon as the length is known, with the connections it earned.
        shareOut();
    } else if (!sharing_ && line_.capped(NowMs(), arrived_)) {
        // Every server of the file gets a second connection at once.
        sources_.streamCapped(streamSource_);
        shareOut();
    }
    startWhatCan();
    tail_ = tail_ || (plan_ && plan_->allTaken());
    if (running_ == 0 && !sources_.anyUsable())
        return sources_.anyWholeOnly() ? End::WholeFileOnly : End::Failed;
    return std::nullopt;
}

// The progress, the digest and the record follow what a round brought; a
// file started early shows no progress until the caller reaches it.
void RangeSession::afterRound() {
    if (!plan_)
        return;
    if (hooks_.progress && !lines_.held())
        hooks_.progress(plan_->doneBytes(), plan_->total(), arrived_);
    if (recorded_ && plan_->doneBytes() != recordedBytes_ &&
        NowMs() - lastRecordMs_ >= options_.recordEvery.count()) {
        if (base::Status saved = saveRecord(); !saved.ok())
            fatal_ = saved.message();
        lastRecordMs_ = NowMs();
        recordedBytes_ = plan_->doneBytes();
    }
}

// While one stream brings the file in order, the file is its own record:
// its bytes from the start, as a single stream leaves them. Before a second
// connection writes further on, the record must name what is in place; a
// file grown to its length without one would pass for a single stream's
// bytes.
void RangeSession::shareOut() {
    sharing_ = true;
    if (!plan_ || recorded_ || span_)
        return;
    base::Status ready = saveRecord();
    if (ready.ok())
        ready = file_.resize(plan_->total());
    if (!ready.ok())
        fatal_ = ready.message();
    recorded_ = true;
}

void RangeSession::startWhatCan() {
    const std::int64_t now = NowMs();
    if (!plan_) {
        // The first request learns the file's length; the others wait for it.
        if (running_ > 0)
            return;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (!sources_.mayStart(i, now))
                continue;
            // The rest of the file: once its length is known the answer
            // brings one piece, and more while nobody else wants them. A
            // closed range could reach past the end, which not every
            // server clips. A span asks for its own bytes.
            start(i, 0,
                  {prefix_, span_ ? span_->size() - 1 : std::numeric_limits<std::int64_t>::max()},
                  true);
            return;
        }
        return;
    }
    if (!sharing_ && running_ > 0)
        return;
    if (!fatal_.empty())
        return;
    // Round by round, one more connection to each source that may have
    // one, the chosen location first.
    for (bool started = true; started;) {
        started = false;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (!sources_.mayStart(i, now))
                continue;
            std::optional<RangePlan::Piece> piece = plan_->take(now);
            if (!piece)
                return;
            start(i, piece->id, piece->range, false);
            started = true;
            if (!sharing_)
                return;
        }
    }
}

void RangeSession::start(std::size_t source, int piece, ByteRange range, bool probe) {
    RangeRequest r;
    r.source = source;
    r.piece = piece;
    r.probe = probe;
    r.asked = range;
    r.base = base();
    r.startMs = NowMs();
    if (base::Status started = transfers_.start(r, sources_.where(source), *this); !started.ok()) {
        if (plan_ && !probe)
            plan_->release(piece);
        sources_.drop(source, started.message());
        return;
    }
    sources_.opened(source);
    ++running_;
    streamSource_ = source;
}

// The last byte the answer must end with.
std::int64_t RangeSession::expectedLast(const RangeRequest& r, std::int64_t total) const {
    return std::min(r.asked.last, total - 1);
}

bool RangeSession::keepGoing() {
    return !cancelled();
}

void RangeSession::stopAll() {
    for (const RangeRequest& r : transfers_.stopAll(*this)) {
        --running_;
        sources_.cut(r.source, NowMs());
        if (plan_ && !r.probe)
            plan_->release(r.piece);
    }
}

// The record may only name bytes that are on the disk.
base::Status RangeSession::saveRecord() {
    return file_.saveRecord(plan_->total(), plan_->done());
}

bool RangeSession::response(RangeRequest& r, const ResponseStart& start) {
    r.status = start.status;
    RangeAnswer answer;
    if (span_) {
        // The answer speaks of the file on the server.
        RangeRequest remote = r;
        remote.asked = {r.asked.first + r.base, r.asked.last + r.base};
        answer = JudgeRangeAnswer(remote, start, remote_);
        if (answer.verdict == RangeRequest::Verdict::Piece && start.rangeTotal <= span_->last)
            answer = {RangeRequest::Verdict::WrongLength,
                      "it names a length of " + std::to_string(start.rangeTotal) +
                          " bytes, which ends before byte " + std::to_string(span_->last)};
    } else {
        answer = JudgeRangeAnswer(r, start, plan_ ? ExactSize(plan_->total()) : expected_);
    }
    r.verdict = answer.verdict;
    r.why = answer.why;
    if (r.verdict != RangeRequest::Verdict::Piece)
        return false;
    return !r.probe || learnLength(r, start.rangeTotal);
}

// The first answer names the file's length: the plan starts, and the probe
// becomes its first piece.
bool RangeSession::learnLength(RangeRequest& r, std::int64_t total) {
    std::vector<ByteRange> done;
    if (prefix_ > 0)
        done.push_back({0, prefix_ - 1});
    if (span_)
        remote_ = ExactSize(total); // every later answer names the same length
    startPlan(span_ ? span_->size() : total, done);
    // One piece, like any other connection's; it grows while nobody else
    // wants the bytes after it.
    const ByteRange first{r.asked.first,
                          std::min(r.asked.last, r.asked.first + plan_->pieceBytes() - 1)};
    std::optional<RangePlan::Piece> piece = plan_->claim(first, NowMs());
    if (!piece) {
        r.verdict = RangeRequest::Verdict::Disk;
        fatal_ = "the first piece of [" + name_ + "] cannot be placed";
        return false;
    }
    r.piece = piece->id;
    r.probe = false;
    return true;
}

bool RangeSession::block(RangeRequest& r, std::string_view bytes) {
    if (r.verdict != RangeRequest::Verdict::Piece || !plan_)
        return false;
    const std::int64_t last = expectedLast(r, plan_->total());
    std::int64_t at = plan_->position(r.piece);
    bool stop = false;
    while (!bytes.empty()) {
        const std::int64_t keep =
            std::min<std::int64_t>(static_cast<std::int64_t>(bytes.size()), plan_->left(r.piece));
        if (keep > 0) {
            base::Status written = space_.admit(keep);
            if (written.ok())
                written = file_.writeAt(bytes.substr(0, static_cast<std::size_t>(keep)), at);
            if (!written.ok()) {
                r.verdict = RangeRequest::Verdict::Disk;
                fatal_ = written.message();
                return false;
            }
            (void)plan_->arrived(r.piece, keep, NowMs());
            arrived_ += keep;
            sources_.brought(r.source, keep);
            r.brought += keep;
            bytes.remove_prefix(static_cast<std::size_t>(keep));
            at += keep;
        }
        if (!plan_->filled(r.piece) || at > last)
            break;
        // The answer brings more than the piece: it goes on into the next
        // bytes while nobody else has them, else it stops here rather than
        // fetch bytes that another connection brings.
        if (!plan_->extend(r.piece, last)) {
            stop = true;
            break;
        }
    }
    if (!r.rated && NowMs() - r.startMs >= RateAfterMs) {
        r.rated = true;
        sources_.rated(r.source, r.brought, NowMs() - r.startMs);
    }
    return !stop;
}

void RangeSession::ended(RangeRequest& r, const HttpResult& result) {
    using V = RangeRequest::Verdict;
    --running_;
    // A transfer that did not end with its answer (this side stopped it, or
    // it broke off) leaves a connection the server may still count.
    if (result.ok())
        sources_.closed(r.source);
    else
        sources_.cut(r.source, NowMs());
    const bool filled = r.verdict == V::Piece && plan_ && plan_->filled(r.piece);
    if (plan_ && !r.probe)
        plan_->release(r.piece);
    if (filled && !r.rated)
        sources_.rated(r.source, r.brought, NowMs() - r.startMs);
    if (cancelled() || filled || r.verdict == V::Disk)
        return;
    if (r.verdict == V::None && result.ok()) { // an answer without a body
        r.status = result.value().status;
        if (IsBusyStatus(r.status))
            r.verdict = V::Busy;
        else if (r.status != 206)
            r.verdict = V::Status;
    }
    if (r.probe && r.status == 416 && prefix_ > 0) {
        // The bytes a single stream left run past the file: start afresh.
        lines_.write("Restarting [" + name_ +
                     "] from byte 0: the server cannot resume "
                     "from byte " +
                     std::to_string(prefix_));
        prefix_ = 0;
        if (base::Status cut = file_.resize(0); !cut.ok())
            fatal_ = cut.message();
        return;
    }
    if (r.verdict == V::None || r.verdict == V::Piece) {
        // No verdict on an answer: the line broke off, or found no server.
        // Which of a server's connections ends last is chance: a transfer
        // cut off as the server went may end after a refused reconnect.
        if (!result.ok() && IsConnectionLoss(result.failure()))
            lastLineLost_ = result.failure();
    } else {
        serverRefused_ = true;
    }
    sources_.missed(r, result.ok() ? std::string() : result.message(), NowMs());
}

} // namespace pelorin::engine
