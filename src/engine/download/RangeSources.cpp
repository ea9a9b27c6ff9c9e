/*
 * Decides which source of a file may get another request and what a failed one costs it. Each
 * Source keeps its failures and bytes for this file, while allowance, pause and open connections
 * belong to its server in hosts_, which other sources and files may share. A request passes
 * mayStart, is counted by opened and leaves the count through either closed or cut, not both.
 * Capped connections can raise a server's allowance, busy answers lower it, and missed sorts a
 * failed request by its verdict.
 */
#include "engine/download/RangeSources.h"

#include "base/Log.h"
#include "engine/http/TextAnswer.h"

#include <algorithm>

namespace pelorin::engine {

using namespace std::chrono_literals;

namespace {

// The longest pause a busy server gets, however often it says so.
constexpr std::chrono::milliseconds MaxBusyPause = 30s;
// How long a server may take to notice a connection broken off in
// mid-answer; a CDN edge counts it against its cap till then, and would
// answer the next file's first request with a 503.
constexpr std::int64_t CutNoticedAfterMs = 50;
// Bytes per millisecond: 8 MB/s.
constexpr double CappedBelowBytesPerMs = 8000;

} // namespace

// A connection with no measured time counts as not capped, which also avoids a division by zero.
// 4,000,000 bytes in 1,000 ms make 4,000 bytes per ms and are capped; exactly 8,000 is not.
bool RanCapped(std::int64_t bytes, std::int64_t ms) {
    return ms > 0 && double(bytes) / double(ms) < CappedBelowBytesPerMs;
}

RangeSources::RangeSources(RangeLogLines& lines, const RangedOptions& options, RangeHosts& hosts,
                           const std::string& name)
    : lines_(lines), options_(options), name_(name), hosts_(hosts) {
    hosts_.startFile();
}

void RangeSources::add(const DownloadSource& where) {
    Source s;
    s.where = where;
    s.label = SourceLabel(where.url);
    s.host = hosts_.of(s.label);
    if (std::find(fileHosts_.begin(), fileHosts_.end(), s.host) == fileHosts_.end())
        fileHosts_.push_back(s.host);
    sources_.push_back(std::move(s));
}

// Sources are flagged but never removed, so an index keeps its meaning for the whole file; it must
// be below size().
const DownloadSource& RangeSources::where(std::size_t source) const {
    return sources_[source].where;
}

bool RangeSources::usable(std::size_t source) const {
    const Source& s = sources_[source];
    return !s.dropped && !s.wholeOnly;
}

bool RangeSources::mayStart(std::size_t source, std::int64_t nowMs) const {
    const RangeHosts::Host& h = hosts_[sources_[source].host];
    // Pause and allowance are the server's, so one busy source also holds back the others on it. A
    // pause that ends exactly at nowMs is over.
    return usable(source) && h.pausedUntilMs <= nowMs && h.held(nowMs) < h.allowed;
}

bool RangeSources::anyUsable() const {
    for (std::size_t i = 0; i < sources_.size(); ++i)
        if (usable(i))
            return true;
    return false;
}

bool RangeSources::anyHostCapped() const {
    return std::any_of(fileHosts_.begin(), fileHosts_.end(),
                       [this](std::size_t host) { return hosts_[host].capped; });
}

bool RangeSources::anyWholeOnly() const {
    return std::any_of(sources_.begin(), sources_.end(),
                       [](const Source& s) { return s.wholeOnly; });
}

void RangeSources::opened(std::size_t source) {
    ++hosts_[sources_[source].host].active;
}

void RangeSources::closed(std::size_t source) {
    --hosts_[sources_[source].host].active;
}

void RangeSources::cut(std::size_t source, std::int64_t nowMs) {
    RangeHosts::Host& h = hosts_[sources_[source].host];
    --h.active;
    // Cuts add up while the last one may still be unnoticed: one at 1000 gives 1 until 1050, one
    // at 1030 gives 2 until 1080, and one at 1100 starts again at 1.
    h.cut = (nowMs < h.cutUntilMs ? h.cut : 0) + 1;
    h.cutUntilMs = nowMs + CutNoticedAfterMs;
}

void RangeSources::brought(std::size_t source, std::int64_t bytes) {
    sources_[source].bytes += bytes;
}

// Connections to a server open one by one, while each is capped.
void RangeSources::rated(std::size_t source, std::int64_t brought, std::int64_t elapsedMs) {
    if (RanCapped(brought, elapsedMs))
        capped(source);
}

void RangeSources::capped(std::size_t source) {
    RangeHosts::Host& h = hosts_[sources_[source].host];
    // Set for a busy server too, since anyHostCapped reads it, although the allowance then stays
    // put.
    h.capped = true;
    if (!h.busy && h.allowed < options_.connectionsPerHost)
        ++h.allowed;
}

void RangeSources::streamCapped(std::size_t source) {
    // Takes the stream's own server from 1 to 2, so the loop leaves it alone and raises only the
    // others still at 1. With connectionsPerHost at 1 no server grows.
    capped(source);
    for (std::size_t host : fileHosts_) {
        RangeHosts::Host& h = hosts_[host];
        if (!h.busy && h.allowed < std::min(2, options_.connectionsPerHost))
            ++h.allowed;
    }
}

void RangeSources::missed(const RangeRequest& request, const std::string& failure,
                          std::int64_t nowMs) {
    using V = RangeRequest::Verdict;
    switch (request.verdict) {
    case V::Busy:
        busy(request.source, request.status, nowMs);
        return;
    case V::NoRanges:
        noRanges(request.source, request.why);
        return;
    case V::WrongLength:
        // Another file under the name: no later request would bring this one.
        lastWhy_ = request.why;
        drop(request.source, "(" + request.why + ")");
        return;
    case V::Status:
        failed(request.source, HttpStatusText(request.status));
        return;
    default:
        failed(request.source, !failure.empty() ? failure : "the answer ended early");
    }
}

void RangeSources::busy(std::size_t source, long status, std::int64_t nowMs) {
    Source& s = sources_[source];
    RangeHosts::Host& h = hosts_[s.host];
    // One connection stays allowed, or mayStart would refuse this server for good.
    h.allowed = std::max(1, h.allowed - 1);
    h.busy = true;
    ++h.busyAnswers;
    // Each busy answer doubles the pause: with busyPause at 500 ms the first three give 500, 1000
    // and 2000 ms, and the seventh, 32000, is cut to 30000. The exponent stops at 10 to keep the
    // shift in range.
    const auto pause = std::min<std::chrono::milliseconds>(
        options_.busyPause * (1 << std::min(h.busyAnswers - 1, 10)), MaxBusyPause);
    h.pausedUntilMs = nowMs + pause.count();
    lines_.write("Source " + s.label + " of [" + name_ + "] is busy: " + HttpStatusText(status) + "; " +
          std::to_string(h.allowed) + (h.allowed == 1 ? " connection" : " connections") +
          " after a pause of " + std::to_string(pause.count()) + " ms");
    failed(source, HttpStatusText(status));
}

void RangeSources::noRanges(std::size_t source, const std::string& why) {
    Source& s = sources_[source];
    // Neither a drop nor a counted failure: usable now refuses the source, but anyWholeOnly still
    // finds it.
    s.wholeOnly = true;
    lines_.write("Source " + s.label + " of [" + name_ + "] does not honour ranges (" + why + ")");
}

void RangeSources::failed(std::size_t source, const std::string& why) {
    Source& s = sources_[source];
    lastWhy_ = why;
    if (s.dropped) // a request that was still running when it was dropped
        return;
    // No success sets this back, so failures spread over the whole file add up.
    ++s.failures;
    lines_.write("Source " + s.label + " of [" + name_ + "] failed (" + std::to_string(s.failures) +
          " of " + std::to_string(options_.failuresToDrop) + "): " + why);
    if (s.failures >= options_.failuresToDrop)
        drop(source, "after " + std::to_string(s.failures) + " failures");
}

void RangeSources::drop(std::size_t source, const std::string& why) {
    Source& s = sources_[source];
    if (s.dropped)
        return;
    s.dropped = true;
    lines_.write("Dropping source " + s.label + " of [" + name_ + "] " + why);
}

void RangeSources::logShares(std::int64_t before) const {
    std::string line = "Downloaded [" + name_ + "]:";
    bool first = true;
    for (const Source& s : sources_) {
        // Sources that brought nothing are listed too, with 0 bytes.
        line +=
            std::string(first ? " " : ", ") + std::to_string(s.bytes) + " bytes from " + s.label;
        first = false;
    }
    if (before > 0)
        line += ", " + std::to_string(before) + " in place before";
    lines_.write(line);
}

} // namespace pelorin::engine
