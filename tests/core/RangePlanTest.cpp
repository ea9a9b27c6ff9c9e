// How a file is shared out among connections: pieces, resumes, failures and
// work stealing, with connections simulated tick by tick.
#include "engine/download/RangePlan.h"
#include "engine/download/RangeLineWatch.h"
#include "engine/download/RangeRecord.h"
#include "engine/http/ResponseHeaders.h"

#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace pelorin::engine;

namespace {

// One simulated connection: bytes per tick, and after how many bytes of its
// own it breaks off for good (-1: never; 0: at once, like a server that
// ignores ranges and is left out).
struct Link {
    std::int64_t speed;
    std::int64_t failsAfter = -1;
};

struct PlanCase {
    std::string name;
    std::int64_t total;
    std::vector<ByteRange> done; // in the file before
    // The plan hands out pieces of at most this many bytes; a gap shorter than that yields a
    // shorter piece.
    std::int64_t pieceBytes;
    std::vector<Link> links;
    // Expected:
    ByteRange firstPiece;
    // An upper bound, whereas the count of steals below must match exactly.
    int maxTicks;
    int steals;
};

struct Simulated {
    bool complete = false;
    int ticks = 0;
    int steals = 0;
    // Counts the bytes the plan kept, not those a link offered, so a byte accepted twice would
    // push the sum past what was missing.
    std::int64_t arrived = 0;
    std::optional<ByteRange> firstPiece;
};

// Runs every link against one plan with a smallest share of 100 bytes. Each tick first gives idle
// links a piece and only then moves bytes, so links that start together hold their pieces before
// any of them has brought anything.
Simulated Simulate(const PlanCase& c) {
    RangePlan plan(c.total, c.done, c.pieceBytes, 100);
    struct State {
        std::optional<int> piece;
        // Summed over all pieces the link has held, because failsAfter limits the whole life of a
        // link and not a single piece.
        std::int64_t brought = 0;
        bool dead = false;
    };
    std::vector<State> states(c.links.size());
    Simulated out;
    // The cap of 10000 turns a plan that never completes into a failed expectation instead of an
    // endless loop.
    for (out.ticks = 1; out.ticks < 10000 && !plan.complete(); ++out.ticks) {
        for (std::size_t i = 0; i < c.links.size(); ++i) {
            State& s = states[i];
            if (s.dead || s.piece)
                continue;
            // The plan may have nothing to give while other links still run. The link then stays
            // idle and asks again in the next tick, when a piece may have been released or become
            // worth splitting.
            if (std::optional<RangePlan::Piece> p = plan.take(out.ticks)) {
                s.piece = p->id;
                out.steals += p->stolen ? 1 : 0;
                if (!out.firstPiece)
                    out.firstPiece = p->range;
            }
        }
        for (std::size_t i = 0; i < c.links.size(); ++i) {
            State& s = states[i];
            if (!s.piece)
                continue;
            const Link& link = c.links[i];
            std::int64_t want = link.speed;
            // A link of speed 100 that fails after 450 bytes brings 100 in each of four ticks and
            // 50 in the fifth. With failsAfter 0 it offers nothing, yet has already taken a piece,
            // which must find its way back to the plan.
            if (link.failsAfter >= 0)
                want = std::min(want, link.failsAfter - s.brought);
            // The plan may keep less than was offered, when the piece ends sooner or a thief has
            // taken its tail. Only the kept part counts as brought.
            const std::int64_t kept = plan.arrived(*s.piece, want, out.ticks);
            s.brought += kept;
            out.arrived += kept;
            // Tested before filled(), so a link that reaches its limit just as its piece fills is
            // dead too and takes no further one. release() hands the bytes it did not bring back
            // to the plan.
            if (link.failsAfter >= 0 && s.brought >= link.failsAfter) {
                plan.release(*s.piece);
                s.piece.reset();
                s.dead = true;
            } else if (plan.filled(*s.piece)) {
                // A filled piece is released as well, which leaves the link idle until the next
                // tick. The remainder of its speed in this tick is lost: 550 bytes at 100 a tick
                // take six ticks.
                plan.release(*s.piece);
                s.piece.reset();
            }
        }
    }
    out.complete = plan.complete();
    // The loop counts once more before it sees that the plan is complete: done in tick 10, it
    // leaves with 11.
    --out.ticks;
    return out;
}

class RangePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RangePlanTest, EveryMissingByteArrivesOnceAndTheTailDoesNotWaitForTheSlowest) {
    const PlanCase& c = GetParam();
    const Simulated s = Simulate(c);

    // The ranges in place are simply summed, so the cases must list them without overlap.
    std::int64_t before = 0;
    for (const ByteRange& r : c.done)
        before += r.size();
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.arrived, c.total - before) << "each byte once";
    ASSERT_TRUE(s.firstPiece);
    EXPECT_EQ(*s.firstPiece, c.firstPiece);
    EXPECT_LE(s.ticks, c.maxTicks);
    EXPECT_EQ(s.steals, c.steals);
}

// The tick bounds follow from the speeds. In the break-off case the first link brings 450 of 4000
// bytes, and the other needs at least 36 ticks for the remaining 3550, against a bound of 40. With
// ranges ignored, one link brings all 2000 bytes at 50 a tick, which is exactly 40. The first
// resumed case lacks 500 + 1000 bytes, hence 15 ticks, and its ranges are given out of order on
// purpose of the case: the plan must still find the gap at 500 first.
INSTANTIATE_TEST_SUITE_P(
    Plans, RangePlanTest,
    ::testing::Values(
        PlanCase{"small file, one connection", 1000, {}, 4096, {{100}}, {0, 999}, 10, 0},
        PlanCase{"one piece per connection of three",
                 3000,
                 {},
                 1000,
                 {{100}, {100}, {100}},
                 {0, 999},
                 10,
                 0},
        // Without stealing the slow link would need 400 ticks for its piece;
        // it keeps a share by its speed, at least the smallest share (100).
        PlanCase{"a slow link's tail goes to a fast one",
                 8000,
                 {},
                 4000,
                 {{1000}, {10}},
                 {0, 3999},
                 16,
                 1},
        PlanCase{"speeds unknown: halves", 8000, {}, 4000, {{1000}, {1000}}, {0, 3999}, 4, 0},
        PlanCase{"a link that breaks off leaves its rest to the others",
                 4000,
                 {},
                 1000,
                 {{100, 450}, {100}},
                 {0, 999},
                 40,
                 0},
        PlanCase{"a link that brings nothing (ranges ignored)",
                 2000,
                 {},
                 1000,
                 {{100, 0}, {50}},
                 {0, 999},
                 40,
                 0},
        PlanCase{"resumed: only the missing bytes, first the first gap",
                 3000,
                 {{1000, 1999}, {0, 499}},
                 4096,
                 {{100}},
                 {500, 999},
                 15,
                 0},
        PlanCase{"resumed: nothing missing but the last byte",
                 3000,
                 {{0, 2998}},
                 4096,
                 {{100}},
                 {2999, 2999},
                 1,
                 0}),
    RowNames([](const PlanCase& c) { return c.name; }));

TEST(RangePlanTest, AStolenHalfEndsTheVictimsPieceWhereItBegins) {
    RangePlan plan(1000, {}, 1000, 100);
    const auto slow = plan.take();
    ASSERT_TRUE(slow);
    EXPECT_EQ(plan.arrived(slow->id, 200), 200);
    // The first piece covers the whole file, so nothing is free and this take can only split.
    // Bytes 200 to 999 are still to come, 800 in all, and the thief gets the upper 400.
    const auto thief = plan.take();
    ASSERT_TRUE(thief);
    EXPECT_TRUE(thief->stolen);
    EXPECT_EQ(thief->range, (ByteRange{600, 999}));
    // The victim's bytes past its new end are not its own any more.
    EXPECT_EQ(plan.arrived(slow->id, 500), 400);
    EXPECT_TRUE(plan.filled(slow->id));
    // Pieces below twice the smallest share are not split.
    EXPECT_EQ(plan.arrived(thief->id, 250), 250);
    // The victim has nothing left, and the thief has 400 - 250 = 150 bytes to go, less than 2 *
    // 100.
    EXPECT_FALSE(plan.take());
}

TEST(RangePlanTest, AClaimTakesOnlyARangeThatIsFree) {
    RangePlan plan(1000, {{0, 99}}, 300, 100);
    EXPECT_FALSE(plan.claim({50, 149})) << "part of it is done";
    const auto first = plan.claim({100, 399});
    ASSERT_TRUE(first);
    EXPECT_FALSE(plan.claim({300, 499})) << "part of it runs";
    // Starts right behind the claimed range: the refused claim of 300 to 499 must not have
    // reserved any part of itself.
    const auto next = plan.take();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->range, (ByteRange{400, 699}));
}

// The second argument of extend() is the last byte the running request asked for, inclusive.
// Growth stops at the nearest of four limits: one piece size, that last byte, a range on another
// connection, and bytes already done.
TEST(RangePlanTest, APieceGrowsOnlyIntoUntakenBytesRightAfterIt) {
    RangePlan plan(1000, {{500, 599}}, 200, 50);
    const auto first = plan.claim({0, 199});
    ASSERT_TRUE(first);
    EXPECT_EQ(plan.arrived(first->id, 200), 200);
    ASSERT_TRUE(plan.extend(first->id, 999));
    EXPECT_EQ(plan.left(first->id), 200) << "one piece more";
    const auto other = plan.take();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->range, (ByteRange{400, 499})) << "up to the bytes in place";
    EXPECT_EQ(plan.arrived(first->id, 200), 200);
    EXPECT_FALSE(plan.extend(first->id, 999)) << "the next bytes run on another connection";
    // Nothing had arrived for this piece, so 400 to 499 become free again and the first piece,
    // which now ends at 399, may grow into them.
    plan.release(other->id);
    EXPECT_FALSE(plan.extend(first->id, 399)) << "its request asked for no more";
    ASSERT_TRUE(plan.extend(first->id, 449));
    EXPECT_EQ(plan.left(first->id), 50) << "up to the end of its request";
    EXPECT_EQ(plan.arrived(first->id, 50), 50);
    ASSERT_TRUE(plan.extend(first->id, 999));
    EXPECT_EQ(plan.left(first->id), 50) << "up to the bytes in place";
    EXPECT_EQ(plan.arrived(first->id, 50), 50);
    EXPECT_FALSE(plan.extend(first->id, 999)) << "the next bytes are done";
    EXPECT_EQ(plan.take()->range, (ByteRange{600, 799}));
    EXPECT_FALSE(plan.extend(12345, 999)) << "no such piece";
}

// One round of transfers fed to the line watch: its time, the bytes arrived
// so far, and whether the stretch ending then counts as capped.
struct Round {
    std::int64_t ms;
    // A running total since the start, not the bytes of this round.
    std::int64_t arrived;
    bool capped;
};

struct LineCase {
    std::string name;
    std::vector<Round> rounds; // stretches of 50 ms
};

class LineWatchTest : public ::testing::TestWithParam<LineCase> {};

// At 8 MB/s a stretch of 50 ms carries 400,000 bytes. The 4 MB/s case brings 240,000 - 40,000 =
// 200,000 between 10 and 60 ms and is capped. The stalled one brings 100,000 in its last 60 ms,
// although its average since the start would still look open.
TEST_P(LineWatchTest, AStretchBelowEightMegabytesASecondIsCapped) {
    RangeLineWatch line(50);
    // One watch sees all rounds of a case, in order, since its verdict depends on the rounds
    // before.
    for (const Round& r : GetParam().rounds)
        EXPECT_EQ(line.capped(r.ms, r.arrived), r.capped) << "at " << r.ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineWatchTest,
    ::testing::Values(
        LineCase{
            "an_open_line",
            {{0, 0, false}, {20, 100'000, false}, {70, 2'000'000, false}, {130, 4'000'000, false}}},
        LineCase{"a_line_of_4_MB_a_second",
                 {{0, 0, false}, {10, 40'000, false}, {60, 240'000, true}}},
        // The handshake and the first answer's wait say nothing about the line.
        LineCase{"a_slow_first_answer",
                 {{0, 0, false}, {400, 0, false}, {430, 500'000, false}, {460, 900'000, false}}},
        // Each stretch is judged by its own bytes, not those before it.
        LineCase{
            "a_stall_after_a_fast_start",
            {{0, 0, false}, {10, 100'000, false}, {60, 3'000'000, false}, {120, 3'100'000, true}}}),
    RowNames([](const LineCase& c) { return c.name; }));

struct MergeCase {
    std::string name;
    std::vector<ByteRange> ranges;
    std::vector<ByteRange> merged;
};

class AddRangeTest : public ::testing::TestWithParam<MergeCase> {};

// Both ends of a range belong to it, so 0-4 and 5-9 touch and become 0-9, while 5-4 holds no byte.
// A new range may join several old ones: 3-11 overlaps both 0-4 and 10-14, and one range 0-14
// remains.
TEST_P(AddRangeTest, KeepsRangesMergedAndInOrder) {
    std::vector<ByteRange> list;
    for (const ByteRange& r : GetParam().ranges)
        AddRange(list, r);
    EXPECT_EQ(list, GetParam().merged);
}

INSTANTIATE_TEST_SUITE_P(
    Merges, AddRangeTest,
    ::testing::Values(MergeCase{"apart, out of order", {{10, 19}, {0, 4}}, {{0, 4}, {10, 19}}},
                      MergeCase{"touching", {{0, 4}, {5, 9}}, {{0, 9}}},
                      MergeCase{"bridging two", {{0, 4}, {10, 14}, {3, 11}}, {{0, 14}}},
                      MergeCase{"inside another", {{0, 99}, {10, 20}}, {{0, 99}}},
                      MergeCase{"empty range ignored", {{5, 4}}, {}}),
    RowNames([](const MergeCase& c) { return c.name; }));

TEST(ContentRangeTest, NamesAllThreeNumbersOrNone) {
    const ContentRange r = ParseContentRange("bytes 100-199/1000");
    EXPECT_EQ(r.first, 100);
    EXPECT_EQ(r.last, 199);
    EXPECT_EQ(r.total, 1000);
    // A server may send an asterisk when it does not know the full length; -1 stands for that.
    EXPECT_EQ(ParseContentRange("bytes 5-9/*").total, -1);
    EXPECT_EQ(ParseContentRange("bytes 9-5/10").first, -1) << "last before first";
    EXPECT_EQ(ParseContentRange("bytes 5-x/10").first, -1);
}

TEST(RangeRecordTest, ARecordIsReadBackOnlyWholeAndForItsFile) {
    TempDir dir;
    const std::string path = dir.file("PKG.bxp4.v2.part.ranges");
    const std::string sha(64, 'a');
    ASSERT_TRUE(WriteRangeRecord(path, {sha, 5000, {{0, 999}, {2000, 2999}}}).ok());

    const auto read = ReadRangeRecord(path, sha);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->total, 5000);
    EXPECT_EQ(read->done, (std::vector<ByteRange>{{0, 999}, {2000, 2999}}));
    EXPECT_FALSE(ReadRangeRecord(path, std::string(64, 'b'))) << "another file's record";

    // In turn: a range without an end, no total, a range reaching past the 50 bytes of the file,
    // and a foo line where the ranges would be.
    for (const char* bad : {"sha256=%s\ntotal=5000\ndone=0-\n", "sha256=%s\ndone=0-9\n",
                            "sha256=%s\ntotal=50\ndone=0-99\n", "sha256=%s\ntotal=50\nfoo=1\n"}) {
        std::string text = bad;
        // Each text carries the digest that is asked for, so the refusal must come from the other
        // lines.
        text.replace(text.find("%s"), 2, sha);
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before it is read back.
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_FALSE(ReadRangeRecord(path, sha)) << text;
    }
}

} // namespace
