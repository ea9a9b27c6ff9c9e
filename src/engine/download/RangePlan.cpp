/*
 * Shares out the bytes of one file so that each is in just one place: done_, open_, or the part
 * from next to last of a running piece. take() and claim() start pieces from open_, extend()
 * lengthens one from there, arrived() moves bytes on to done_, and release() puts the unfetched
 * rest back. When open_ is empty, take() splits a running piece instead. Nothing here locks, so
 * calls must not overlap.
 */
#include "engine/download/RangePlan.h"

#include <algorithm>

namespace pelorin::engine {

void AddRange(std::vector<ByteRange>& ranges, ByteRange range) {
    if (range.size() <= 0)
        return;
    std::vector<ByteRange> merged;
    merged.reserve(ranges.size() + 1);
    bool placed = false;
    for (const ByteRange& r : ranges) {
        // The + 1 makes neighbours count as touching: adding 10-19 to 0-9 and 20-29 leaves the
        // single range 0-29.
        if (r.last + 1 < range.first) {
            merged.push_back(r);
        } else if (range.last + 1 < r.first) {
            if (!placed) {
                merged.push_back(range);
                placed = true;
            }
            merged.push_back(r);
        } else {
            // The grown range is held back rather than stored, because it may reach the next one
            // too.
            range.first = std::min(range.first, r.first);
            range.last = std::max(range.last, r.last);
        }
    }
    if (!placed)
        merged.push_back(range);
    ranges = std::move(merged);
}

std::vector<ByteRange> MissingRanges(ByteRange whole, const std::vector<ByteRange>& ranges) {
    std::vector<ByteRange> missing;
    // at is the first byte not yet accounted for. For 0-99 with 10-19 and 50-59 present, the gaps
    // are 0-9, 20-49 and 60-99; an empty whole (0 to -1) gives none.
    std::int64_t at = whole.first;
    for (const ByteRange& r : ranges) {
        if (r.last < at)
            continue;
        if (r.first > whole.last)
            break;
        if (r.first > at)
            missing.push_back({at, std::min(r.first - 1, whole.last)});
        at = std::max(at, r.last + 1);
    }
    if (at <= whole.last)
        missing.push_back({at, whole.last});
    return missing;
}

RangePlan::RangePlan(std::int64_t total, const std::vector<ByteRange>& done,
                     std::int64_t pieceBytes, std::int64_t minStealBytes)
    : total_(std::max<std::int64_t>(total, 0)), pieceBytes_(std::max<std::int64_t>(pieceBytes, 1)),
      minStealBytes_(std::max<std::int64_t>(minStealBytes, 1)) {
    for (ByteRange r : done) {
        // Only what lies inside the file counts.
        r.first = std::max<std::int64_t>(r.first, 0);
        r.last = std::min(r.last, total_ - 1);
        AddRange(done_, r);
    }
    // Counted only after merging, so that bytes named twice in done count once.
    for (const ByteRange& r : done_)
        doneBytes_ += r.size();
    open_ = MissingRanges({0, total_ - 1}, done_);
}

RangePlan::Piece RangePlan::start(ByteRange range, bool stolen, std::int64_t nowMs) {
    // Ids start at 1 and are not reused, which leaves 0 for a request that has no piece yet. The
    // caller has already taken the range from open_ or from another piece.
    const int id = nextId_++;
    pieces_[id] = Running{range.first, range.last, nowMs, 0};
    return Piece{id, range, stolen};
}

std::optional<RangePlan::Piece> RangePlan::take(std::int64_t nowMs) {
    if (!open_.empty()) {
        ByteRange& first = open_.front();
        // An open range 0-249 with pieces of 100 bytes goes out as 0-99, 100-199 and 200-249.
        const ByteRange piece{first.first, std::min(first.last, first.first + pieceBytes_ - 1)};
        first.first = piece.last + 1;
        if (first.size() <= 0)
            open_.erase(open_.begin());
        return start(piece, false, nowMs);
    }
    // Bytes per millisecond so far; 0 while unknown.
    auto rate = [nowMs](const Running& p) {
        const std::int64_t elapsed = nowMs - p.startMs;
        return elapsed > 0 ? double(p.brought) / double(elapsed) : 0.0;
    };
    // The connection asking is likely as fast as the best seen so far.
    double fastest = fastest_;
    for (const auto& [id, p] : pieces_)
        fastest = std::max(fastest, rate(p));
    auto victim = pieces_.end();
    double longest = -1;
    for (auto it = pieces_.begin(); it != pieces_.end(); ++it) {
        const std::int64_t left = it->second.last - it->second.next + 1;
        // Both halves need minStealBytes_. This also keeps the lower bound of the clamp below from
        // exceeding its upper one.
        if (left < 2 * minStealBytes_)
            continue;
        const double r = rate(it->second);
        // Unknown speeds: the most bytes left goes first.
        const double eta = r > 0 ? double(left) / r : double(left) * 1e9;
        if (eta > longest) {
            longest = eta;
            victim = it;
        }
    }
    if (victim == pieces_.end())
        return std::nullopt;
    Running& v = victim->second;
    const std::int64_t left = v.last - v.next + 1;
    const double r = rate(v);
    // fastest includes this piece's own rate, so a known share is at most one half. With 800 bytes
    // left at 1 byte per ms beside a fastest of 3, the share is 0.25: the piece keeps 200 and
    // gives away 600, and both parts need about 200 ms.
    const double share = r > 0 && fastest > 0 ? r / (r + fastest) : 0.5;
    const std::int64_t keep = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(double(left) * share), minStealBytes_, left - minStealBytes_);
    const ByteRange stolen{v.next + keep, v.last};
    // The running request is not told of its new end; arrived() cuts off what it brings beyond it.
    v.last = stolen.first - 1;
    return start(stolen, true, nowMs);
}

std::optional<RangePlan::Piece> RangePlan::claim(ByteRange range, std::int64_t nowMs) {
    range.last = std::min(range.last, total_ - 1);
    if (range.size() <= 0)
        return std::nullopt;
    // Free only when one open range holds it whole.
    for (std::size_t i = 0; i < open_.size(); ++i) {
        const ByteRange r = open_[i];
        if (r.first > range.first || r.last < range.last)
            continue;
        // The right remainder goes in first and the left one then at the same index, which keeps
        // open_ in order: claiming 30-59 out of 0-99 leaves 0-29 and 60-99.
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
        if (range.last < r.last)
            open_.insert(open_.begin() + static_cast<std::ptrdiff_t>(i), {range.last + 1, r.last});
        if (r.first < range.first)
            open_.insert(open_.begin() + static_cast<std::ptrdiff_t>(i),
                         {r.first, range.first - 1});
        return start(range, false, nowMs);
    }
    return std::nullopt;
}

bool RangePlan::extend(int id, std::int64_t upTo) {
    auto it = pieces_.find(id);
    if (it == pieces_.end() || it->second.last >= upTo)
        return false;
    Running& p = it->second;
    for (auto r = open_.begin(); r != open_.end(); ++r) {
        // open_ is merged, so the bytes after the piece are free only if a range begins exactly
        // there.
        if (r->first != p.last + 1)
            continue;
        p.last = std::min({r->last, p.last + pieceBytes_, upTo});
        r->first = p.last + 1;
        if (r->size() <= 0)
            open_.erase(r);
        return true;
    }
    return false;
}

std::int64_t RangePlan::arrived(int id, std::int64_t count, std::int64_t nowMs) {
    auto it = pieces_.find(id);
    if (it == pieces_.end() || count <= 0)
        return 0;
    Running& p = it->second;
    // A piece that stands at 150 and whose end was moved to 169 keeps 20 of 40 arriving bytes.
    const std::int64_t kept = std::min(count, p.last - p.next + 1);
    if (kept <= 0)
        return 0;
    AddRange(done_, {p.next, p.next + kept - 1});
    p.next += kept;
    p.brought += kept;
    doneBytes_ += kept;
    // Kept beyond the life of the piece, so a later split can still weigh its victim against a
    // speed seen earlier.
    if (nowMs > p.startMs)
        fastest_ = std::max(fastest_, double(p.brought) / double(nowMs - p.startMs));
    return kept;
}

std::int64_t RangePlan::position(int id) const {
    auto it = pieces_.find(id);
    return it == pieces_.end() ? -1 : it->second.next;
}

std::int64_t RangePlan::left(int id) const {
    auto it = pieces_.find(id);
    return it == pieces_.end() ? 0
                               : std::max<std::int64_t>(it->second.last - it->second.next + 1, 0);
}

// An id that is not running counts as filled, so whether a piece really got all its bytes has to
// be asked before release().
bool RangePlan::filled(int id) const {
    auto it = pieces_.find(id);
    return it == pieces_.end() || it->second.next > it->second.last;
}

void RangePlan::release(int id) {
    auto it = pieces_.find(id);
    if (it == pieces_.end())
        return;
    // AddRange puts the rest back in file order, so take() hands out the lowest missing bytes
    // first.
    if (it->second.next <= it->second.last)
        AddRange(open_, {it->second.next, it->second.last});
    pieces_.erase(it);
}

} // namespace pelorin::engine
