// The rules of the ranged download seen from a mirror: how many connections
// a server gets, which bytes a resume record spares, what becomes of the
// bytes the first answer did not bring.
#include "base/Log.h"
#include "engine/download/RangeRecord.h"
#include "engine/download/RangedDownload.h"

#include "DigestOf.h"
#include "HttpsTestServer.h"
#include "Noise.h"
#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace pelorin::base;
using namespace pelorin::engine;
using namespace std::chrono_literals;

namespace {

const std::string File = Noise(3'000'000, 11);

// One mirror that serves File in ranges, 16 KiB a block, and keeps what it saw.
class RangeMirror {
  public:
    // slow: a pause before each block, which holds a connection near 4 MB/s,
    // below what the download takes for an open line. firstBreaksAt: the very
    // first answer hangs up after this many bytes (0: it never does).
    RangeMirror(std::chrono::milliseconds slow, std::size_t firstBreaksAt)
        : slow_(slow), firstBreaksAt_(firstBreaksAt) {
        for (const char* path : {"/a/FILE.bxp4", "/b/FILE.bxp4"})
            server_.server().Get(path, [this](const httplib::Request& req, httplib::Response& res) {
                answer(req, res);
            });
        server_.start();
    }
    // The handlers use the members below the server: they end first.
    ~RangeMirror() { server_.stop(); }
    RangeMirror(const RangeMirror&) = delete;
    RangeMirror& operator=(const RangeMirror&) = delete;

    std::string url(const std::string& path) const { return server_.url(path); }
    int mostAtOnce() const { return mostAtOnce_.load(); }
    int refused() const { return refused_.load(); }
    std::int64_t sent() const { return sent_.load(); }
    std::vector<httplib::Range> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // The next request is held before its answer starts, until a second one
    // reaches this mirror (5 s at most): whether the client opened a second
    // connection without first hearing from this mirror at all.
    void holdNext() {
        std::lock_guard lock(mutex_);
        hold_ = true;
        joined_ = false;
    }
    bool joinedWhileHeld() {
        std::lock_guard lock(mutex_);
        return joined_;
    }
    // From now on the last block of the file, when /a/ asks for it, waits
    // (5 s at most) until answers to /b/ have sent 256 KiB: whether the
    // client, with one file (/a/) all but complete, already fetches the next
    // (/b/) on the connection the first leaves free.
    void holdTheEndOfA() {
        std::lock_guard lock(mutex_);
        holdEnd_ = true;
    }
    bool bCameBeforeTheEndOfA() {
        std::lock_guard lock(mutex_);
        return bFirst_;
    }
    std::int64_t sentFor(char dir) const { return dir == 'a' ? sentA_.load() : sentB_.load(); }

  private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        {
            std::unique_lock lock(mutex_);
            ++arrivals_;
            arrived_.notify_all();
            if (hold_) {
                hold_ = false;
                const int before = arrivals_;
                joined_ = arrived_.wait_for(lock, 5s, [&] { return arrivals_ > before; });
            }
        }
        // Each request holds its connection from here until its last block
        // is on its way (HTTP/1.1: one request at a time on a connection).
        const int now = ++atOnce_;
        if (now > 2) {
            --atOnce_;
            ++refused_;
            res.status = 503;
            res.set_content("busy", "text/plain");
            return;
        }
        int seen = mostAtOnce_.load();
        while (now > seen && !mostAtOnce_.compare_exchange_weak(seen, now)) {
        }
        bool first = false;
        const char dir = req.path.size() > 1 ? req.path[1] : 'a';
        {
            std::lock_guard lock(mutex_);
            first = asked_.empty();
            asked_.push_back(req.ranges.empty() ? httplib::Range{0, -1} : req.ranges[0]);
        }
        const std::size_t breakAfter = first ? firstBreaksAt_ : 0;
        auto open = std::make_shared<std::atomic<bool>>(true);
        auto leave = [this, open] {
            if (open->exchange(false))
                --atOnce_;
        };
        res.set_content_provider(
            File.size(), "application/octet-stream",
            [this, breakAfter, leave, dir, from = std::size_t{0},
             started = false](size_t offset, size_t length, httplib::DataSink& sink) mutable {
                if (!started) {
                    from = offset;
                    started = true;
                }
                if (breakAfter > 0 && offset - from >= breakAfter) {
                    leave();
                    return false;
                }
                const std::size_t n = std::min<std::size_t>(length, 16384);
                if (slow_ > 0ms)
                    std::this_thread::sleep_for(slow_);
                if (dir == 'a' && offset + n == File.size())
                    holdEnd();
                // Before the last block leaves: the client may open the next
                // request as soon as it has it.
                if (n == length)
                    leave();
                if (!sink.write(File.data() + offset, n))
                    return false;
                sent_ += static_cast<std::int64_t>(n);
                (dir == 'a' ? sentA_ : sentB_) += static_cast<std::int64_t>(n);
                if (dir == 'b') {
                    std::lock_guard lock(mutex_);
                    arrived_.notify_all();
                }
                return true;
            },
            [leave](bool) { leave(); });
    }

    void holdEnd() {
        std::unique_lock lock(mutex_);
        if (!holdEnd_)
            return;
        const bool came = arrived_.wait_for(lock, 5s, [&] { return sentB_.load() >= 256 * 1024; });
        if (holdEnd_ && came)
            bFirst_ = true;
        holdEnd_ = false;
    }

    HttpsTestServer server_;
    const std::chrono::milliseconds slow_;
    const std::size_t firstBreaksAt_;
    std::atomic<int> atOnce_{0};
    std::atomic<int> mostAtOnce_{0};
    std::atomic<int> refused_{0};
    std::atomic<std::int64_t> sent_{0};
    std::atomic<std::int64_t> sentA_{0};
    std::atomic<std::int64_t> sentB_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
    int arrivals_ = 0;
    bool hold_ = false;
    bool joined_ = false;
    bool holdEnd_ = false;
    bool bFirst_ = false;
    std::vector<httplib::Range> asked_;
};

class RangedRulesTest : public ::testing::Test {
  protected:
    RangedRulesTest() {
        log.open(dir.file("log.txt"));
        http.extraCaFile = HttpsTestServer::caFile();
        http.connectTimeout = 5s;
        // A download that can no longer finish ends here rather than hang.
        hooks.cancelled = [deadline = std::chrono::steady_clock::now() + 30s] {
            return std::chrono::steady_clock::now() > deadline;
        };
    }

    Result<RangedFetch> fetch(const std::vector<DownloadSource>& sources) {
        RangedDownload ranged(http, log, hooks, {});
        return ranged.run("FILE", sources, part(), DigestOf(File), {});
    }
    Result<RangedFetch> fetchInto(RangedDownload& ranged, const std::string& partPath,
                                  const std::vector<DownloadSource>& sources) {
        return ranged.run("FILE", sources, partPath, DigestOf(File), {});
    }
    std::string part() const { return dir.file("FILE.bxp4.part"); }
    int loggedStartingWith(const std::string& start) const {
        const auto lines = log.LogLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.find(start) != std::string::npos;
        }));
    }
    void expectWhole(const Result<RangedFetch>& fetched) const {
        ASSERT_TRUE(fetched.ok()) << fetched.message();
        ASSERT_FALSE(fetched.value().wholeFileOnly);
        EXPECT_EQ(fetched.value().file.sha256, DigestOf(File));
        EXPECT_TRUE(readFile(part()) == File) << "the assembled file";
    }
    HttpClientSettings http;
    Log log;
    RangedHooks hooks;
    TempDir dir;
};

// Two sources on one server share its two connections: a third at once is
// refused, as a CDN edge refuses it.
TEST_F(RangedRulesTest, AServerNeverGetsMoreConnectionsThanItsCap) {
    RangeMirror mirror(4ms, 0);

    const Result<RangedFetch> fetched =
        fetch({{mirror.url("/a/FILE.bxp4"), false}, {mirror.url("/b/FILE.bxp4"), false}});

    expectWhole(fetched);
    EXPECT_EQ(mirror.mostAtOnce(), 2) << "a capped line gets both connections";
    EXPECT_EQ(mirror.refused(), 0);
    EXPECT_EQ(loggedStartingWith("is busy"), 0);
}

// What the first file of a run learned about a capped mirror holds for the
// next: the mirror gets both its connections at once, before it has answered
// anything in this file, rather than one that earns the second by its speed.
TEST_F(RangedRulesTest, TheNextFileStartsWithTheConnectionsTheFirstEarned) {
    RangeMirror first(4ms, 0);
    RangeMirror second(4ms, 0);
    const std::vector<DownloadSource> sources{{first.url("/a/FILE.bxp4"), false},
                                              {second.url("/a/FILE.bxp4"), false}};
    RangedDownload ranged(http, log, hooks, {});
    const Result<RangedFetch> one = fetchInto(ranged, dir.file("ONE.bxp4.part"), sources);
    ASSERT_TRUE(one.ok()) << one.message();
    ASSERT_EQ(second.mostAtOnce(), 2) << "the first file finds the second mirror capped";

    second.holdNext();
    const Result<RangedFetch> two = fetchInto(ranged, dir.file("TWO.bxp4.part"), sources);

    ASSERT_TRUE(two.ok()) << two.message();
    EXPECT_EQ(two.value().file.sha256, DigestOf(File));
    EXPECT_TRUE(second.joinedWhileHeld())
        << "the second connection waited for the first to prove the line capped";
}

// Once the first file's one stream runs capped, every mirror gets its second
// connection at once: the second mirror's first answer is held, so its
// second connection opens before it has carried a byte, or not at all.
TEST_F(RangedRulesTest, OnACappedLineEveryMirrorGetsItsSecondConnectionAtOnce) {
    RangeMirror first(4ms, 0);
    RangeMirror second(4ms, 0);
    second.holdNext();

    const Result<RangedFetch> fetched =
        fetch({{first.url("/a/FILE.bxp4"), false}, {second.url("/a/FILE.bxp4"), false}});

    expectWhole(fetched);
    EXPECT_TRUE(second.joinedWhileHeld())
        << "the second connection waited for the first to prove the line capped";
    EXPECT_EQ(second.refused(), 0);
}

struct ResumeCase {
    std::string name;
    std::vector<ByteRange> done; // in place from an earlier run
};

class ResumeTest : public RangedRulesTest, public ::testing::WithParamInterface<ResumeCase> {};

// Exactly the bytes the record lacks come over the line, wherever the
// record's ranges lie.
TEST_P(ResumeTest, FetchesOnlyTheBytesTheRecordLacks) {
    const ResumeCase& c = GetParam();
    std::string inPlace(File.size(), '\0');
    RangeRecord record{DigestOf(File), static_cast<std::int64_t>(File.size()), c.done};
    std::int64_t kept = 0;
    for (const ByteRange& r : c.done) {
        std::copy_n(File.begin() + r.first, r.size(), inPlace.begin() + r.first);
        kept += r.size();
    }
    {
        std::ofstream out(part(), std::ios::binary);
        out << inPlace;
    }
    ASSERT_TRUE(WriteRangeRecord(RangeRecordPath(part()), record).ok());
    RangeMirror mirror(0ms, 0);

    const Result<RangedFetch> fetched = fetch({{mirror.url("/a/FILE.bxp4"), false}});

    expectWhole(fetched);
    const std::int64_t missing = static_cast<std::int64_t>(File.size()) - kept;
    EXPECT_EQ(fetched.value().arrived, missing);
    EXPECT_EQ(loggedStartingWith("Resuming [FILE]: " + std::to_string(kept) + " of "), 1);
    for (const httplib::Range& asked : mirror.asked())
        for (const ByteRange& r : c.done)
            EXPECT_TRUE(asked.second < r.first || asked.first > r.last)
                << asked.first << "-" << asked.second << " asks again for bytes in place";
    EXPECT_GE(mirror.sent(), missing);
}

INSTANTIATE_TEST_SUITE_P(Records, ResumeTest,
                         ::testing::Values(ResumeCase{"from byte 0", {{0, 999'999}}},
                                           ResumeCase{"in the middle", {{1'000'000, 1'999'999}}},
                                           ResumeCase{"at the start and the end",
                                                      {{0, 499'999}, {2'500'000, 2'999'999}}},
                                           ResumeCase{"one byte at 0", {{0, 0}}}),
                         RowNames([](const ResumeCase& c) { return c.name; }));

// The first request learns the length and becomes the first piece; when its
// answer breaks off, what it did not bring is fetched by the next.
TEST_F(RangedRulesTest, WhatTheFirstAnswerDidNotBringIsFetchedAgain) {
    RangeMirror mirror(0ms, 700'000);

    const Result<RangedFetch> fetched = fetch({{mirror.url("/a/FILE.bxp4"), false}});

    expectWhole(fetched);
    EXPECT_GE(mirror.asked().size(), 2u);
    EXPECT_EQ(loggedStartingWith("of [FILE] failed (1 of 3)"), 1);
}

// The bytes of the file's record at partPath (0 without one).
std::int64_t RecordedBytes(const std::string& partPath) {
    const std::optional<RangeRecord> record =
        ReadRangeRecord(RangeRecordPath(partPath), DigestOf(File));
    std::int64_t bytes = 0;
    for (const ByteRange& r : record ? record->done : std::vector<ByteRange>{})
        bytes += r.size();
    return bytes;
}

// Two files of a run on one capped server, the first from /a/, the next
// from /b/; the mirror holds the first one's last block until the next one
// has sent 256 KiB.
class NextFileTest : public RangedRulesTest {
  protected:
    NextFileTest() { mirror.holdTheEndOfA(); }

    Result<RangedFetch> runOne(RangedDownload& ranged, const std::string& name) {
        return ranged.run(name, one, dir.file(name + ".bxp4.part"), DigestOf(File), {});
    }
    Result<RangedFetch> runTwo(RangedDownload& ranged) {
        return ranged.run("TWO", two, twoPart(), DigestOf(File), {});
    }
    void expectTwo(RangedDownload& ranged) {
        ranged.expectNext("TWO", two, twoPart(), DigestOf(File), {});
    }
    std::string twoPart() const { return dir.file("TWO.bxp4.part"); }

    RangeMirror mirror{4ms, 0};
    const std::vector<DownloadSource> one{{mirror.url("/a/FILE.bxp4"), false}};
    const std::vector<DownloadSource> two{{mirror.url("/b/FILE.bxp4"), false}};
};

// While the last piece of one file is on its way, the next file's first
// request goes out on the connection it leaves free, within the server's two
// connections (a third would get 503). Its lines, its progress and the bytes
// it brought belong to its own run, which goes on with them: the log reads
// as if it had started only when the caller asked for it.
TEST_F(NextFileTest, StartsWhileTheLastPieceOfTheOneBeforeFinishes) {
    std::int64_t lastInPlace = 0;
    bool wentBack = false;
    hooks.progress = [&](std::int64_t inPlace, std::int64_t, std::int64_t) {
        wentBack = wentBack || inPlace < lastInPlace;
        lastInPlace = inPlace;
    };
    RangedDownload ranged(http, log, hooks, {});
    expectTwo(ranged);

    const Result<RangedFetch> first = runOne(ranged, "ONE");
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_TRUE(mirror.bCameBeforeTheEndOfA()) << "the next file waited for the last piece";
    EXPECT_FALSE(wentBack) << "the next file's progress showed in the first one's";
    const std::size_t reached = log.LogLines().size();
    log.WriteLog("Reached [TWO]"); // the caller's own lines, as the worker writes them
    lastInPlace = 0;
    const Result<RangedFetch> second = runTwo(ranged);

    ASSERT_TRUE(second.ok()) << second.message();
    EXPECT_EQ(second.value().file.sha256, DigestOf(File));
    EXPECT_TRUE(readFile(twoPart()) == File) << "the assembled file";
    EXPECT_EQ(second.value().arrived, static_cast<std::int64_t>(File.size()))
        << "the bytes that came early count in the second file's run";
    EXPECT_FALSE(wentBack);
    EXPECT_EQ(mirror.mostAtOnce(), 2) << "the two files share the server's two connections";
    EXPECT_EQ(mirror.refused(), 0);
    const std::vector<std::string> lines = log.LogLines();
    ASSERT_GT(lines.size(), reached + 1);
    for (std::size_t i = 0; i < reached; ++i)
        EXPECT_EQ(lines[i].find("[TWO]"), std::string::npos) << "logged early: " << lines[i];
    EXPECT_EQ(lines[reached - 1].rfind("Downloaded [ONE]: ", 0), 0u) << lines[reached - 1];
    EXPECT_EQ(lines[reached + 1], "Downloading [TWO] from 1 source");
    EXPECT_EQ(loggedStartingWith("Resuming [TWO]"), 0);
    EXPECT_EQ(loggedStartingWith("Downloaded [TWO]: 3000000 bytes from"), 1);
}

// How a run leaves a next file it started early but never reached.
enum class Unreached { RunEnds, AnotherFileComes, FileBeforeCancelled };

struct UnreachedCase {
    std::string name;
    Unreached how;
};

class UnreachedNextFileTest : public NextFileTest,
                              public ::testing::WithParamInterface<UnreachedCase> {};

// The next file's partial file and record are what a run broken off leaves:
// the next run fetches only the bytes it lacks. Nothing of it is logged.
TEST_P(UnreachedNextFileTest, IsResumedByTheNextRunAndLeavesNoLine) {
    const Unreached how = GetParam().how;
    RangedHooks cancelling = hooks;
    RangedOptions options;
    // Cancelled once the next file's record names bytes it brought, while
    // the mirror still holds the last block of the one before.
    if (how == Unreached::FileBeforeCancelled) {
        options.recordEvery = 1ms;
        cancelling.cancelled = [this, before = hooks.cancelled] {
            return before() || RecordedBytes(twoPart()) > 0;
        };
    }
    {
        RangedDownload ranged(http, log, cancelling, options);
        expectTwo(ranged);
        const Result<RangedFetch> first = runOne(ranged, "ONE");
        if (how == Unreached::FileBeforeCancelled) {
            EXPECT_EQ(first.code(), ErrorCode::Cancelled) << first.message();
        } else {
            ASSERT_TRUE(first.ok()) << first.message();
            EXPECT_TRUE(mirror.bCameBeforeTheEndOfA());
        }
        if (how == Unreached::AnotherFileComes) {
            const Result<RangedFetch> three = runOne(ranged, "THREE");
            ASSERT_TRUE(three.ok()) << three.message();
            EXPECT_EQ(three.value().file.sha256, DigestOf(File));
        }
    }
    EXPECT_EQ(loggedStartingWith("[TWO]"), 0) << "a file never reached is logged";
    const std::int64_t kept = RecordedBytes(twoPart());
    EXPECT_GT(kept, 0) << "the bytes that came early are in the record";

    RangedDownload nextRun(http, log, hooks, {});
    const Result<RangedFetch> resumed = runTwo(nextRun);

    ASSERT_TRUE(resumed.ok()) << resumed.message();
    EXPECT_EQ(resumed.value().file.sha256, DigestOf(File));
    EXPECT_EQ(resumed.value().arrived, static_cast<std::int64_t>(File.size()) - kept);
    EXPECT_EQ(loggedStartingWith("Resuming [TWO]: " + std::to_string(kept) + " of "), 1);
}

INSTANTIATE_TEST_SUITE_P(Runs, UnreachedNextFileTest,
                         ::testing::Values(UnreachedCase{"the run ends", Unreached::RunEnds},
                                           UnreachedCase{"another file comes next",
                                                         Unreached::AnotherFileComes},
                                           UnreachedCase{"the file before is cancelled",
                                                         Unreached::FileBeforeCancelled}),
                         RowNames([](const UnreachedCase& c) { return c.name; }));

} // namespace
