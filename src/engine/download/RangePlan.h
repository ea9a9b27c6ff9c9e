#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace pelorin::engine {

// A closed byte range of a file: first to last, both included.
struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = -1;

    [[nodiscard]] std::int64_t size() const { return last - first + 1; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Which bytes of one file are still to be fetched, and by which connection.
// Pure bookkeeping, no I/O: the ranged download asks it for a piece whenever
// a connection is free, reports the bytes that arrived for each piece, and
// hands a piece back when its request ends, however it ended.
//
// A free connection gets the next untaken piece of at most pieceBytes. When
// none is left, it takes the end of the running piece that will take longest
// to finish at its speed so far (work stealing): the end of the file never
// waits for the slowest source. The piece keeps the share its speed earns
// beside the fastest running piece (half while speeds are unknown), at least
// minStealBytes; the taken end is at least minStealBytes as well.
//
// The times given are any monotonic milliseconds; they only measure speeds.
class RangePlan final {
  public:
    struct Piece {
        int id = 0;
        ByteRange range;
        bool stolen = false; // split off a running piece
    };

    // done: bytes already in the file (an earlier run's), in any order.
    RangePlan(std::int64_t total, const std::vector<ByteRange>& done, std::int64_t pieceBytes,
              std::int64_t minStealBytes);

    // A piece for a free connection; none when nothing is left to share out.
    [[nodiscard]] std::optional<Piece> take(std::int64_t nowMs = 0);
    // A piece for exactly this range, when none of it is done or running
    // (the first request, which also learns the file's length).
    [[nodiscard]] std::optional<Piece> claim(ByteRange range, std::int64_t nowMs = 0);
    // Grows a running piece by the untaken bytes right after it, one piece's
    // worth at most and never past upTo (the last byte its request asked
    // for): a request that asked for more than its piece (the first, open
    // to the end) goes on without a new request while nobody else wants
    // those bytes. False when they are taken, running or done.
    [[nodiscard]] bool extend(int id, std::int64_t upTo);
    // count bytes arrived for the piece, in order from where it stands. Returns
    // how many of them belong to it: fewer when its end was taken away.
    std::int64_t arrived(int id, std::int64_t count, std::int64_t nowMs = 0);
    // The next byte the piece expects.
    [[nodiscard]] std::int64_t position(int id) const;
    // Bytes the piece still expects (0 for a piece that is not running).
    [[nodiscard]] std::int64_t left(int id) const;
    // The piece has all its bytes (its end may have moved since it started).
    [[nodiscard]] bool filled(int id) const;
    // The piece's request is over: what it did not bring goes back to share out.
    void release(int id);

    [[nodiscard]] std::int64_t total() const { return total_; }
    [[nodiscard]] std::int64_t pieceBytes() const { return pieceBytes_; }
    [[nodiscard]] std::int64_t doneBytes() const { return doneBytes_; }
    [[nodiscard]] bool complete() const { return doneBytes_ == total_; }
    // Every byte not done is running: only a steal can give a connection
    // more of this file.
    [[nodiscard]] bool allTaken() const { return open_.empty(); }
    // The bytes in the file, merged and in order.
    [[nodiscard]] const std::vector<ByteRange>& done() const { return done_; }
    [[nodiscard]] int running() const { return static_cast<int>(pieces_.size()); }

  private:
    struct Running {
        std::int64_t next = 0;
        std::int64_t last = -1;
        std::int64_t startMs = 0;
        std::int64_t brought = 0;
    };
    [[nodiscard]] Piece start(ByteRange range, bool stolen, std::int64_t nowMs);

    std::int64_t total_;
    std::int64_t pieceBytes_;
    std::int64_t minStealBytes_;
    std::vector<ByteRange> done_; // merged, in order
    std::vector<ByteRange> open_; // missing and not running, merged, in order
    std::map<int, Running> pieces_;
    std::int64_t doneBytes_ = 0;
    double fastest_ = 0; // bytes per millisecond, the best any piece made
    int nextId_ = 1;
};

// Adds range to a list of merged ranges in order, merging it with those it
// touches or overlaps.
void AddRange(std::vector<ByteRange>& ranges, ByteRange range);
// The parts of whole that ranges (merged, in order) leave out.
[[nodiscard]] std::vector<ByteRange> MissingRanges(ByteRange whole,
                                                   const std::vector<ByteRange>& ranges);

} // namespace pelorin::engine
