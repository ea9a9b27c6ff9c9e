// A package with a SHA256 on three mirrors, fetched in pieces from all of
// them at once, end to end: Connect, Start Installation and the timer against
// three local mirrors that serve ranges, are busy or break off.
#include "app/Manager.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "engine/download/RangeRecord.h"
#include "engine/download/RangedDownload.h"
#include "engine/download/Sha256.h"
#include "install/package/PackageWriter.h"

#include "DigestOf.h"
#include "ManagerRun.h"
#include "Noise.h"
#include "ParamName.h"
#include "TempDir.h"
#include "ThreeMirrorsTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace pelorin::base;
using namespace pelorin::engine;
using namespace pelorin::install;
using namespace pelorin::app;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How one mirror answers requests for the package file.
enum class Mirror {
    Serves,
    BusyEverySecond, // 503 to every second request
    BreaksOff,       // sends 40 % of what was asked, then hangs up
    NamesHugeTotal,  // a 206 for what was asked, of a file of 2^50 bytes
    ShiftsOffset,    // a 206 with the bytes from 1000 after the first one asked for
};

const std::int64_t TwoToThe50 = std::int64_t{1} << 50;

// Incompressible: some 1.5 MB, so that the file is shared out in pieces.
const std::string Package =
    MakePackageBytes({{"Docs\\pkg.txt", "package"}, {"Filler\\noise.bin", Noise(1'500'000, 5)}});

class MultiSourceTest : public ThreeMirrorsTest {
  protected:
    void answer(int mirror, const httplib::Request& req, httplib::Response& res) override {
        int count = 0;
        {
            std::lock_guard lock(mutex);
            requests[mirror].push_back(req.get_header_value("Range"));
            count = static_cast<int>(requests[mirror].size());
        }
        const char* type = "application/octet-stream";
        if (behaviour[mirror] == Mirror::BusyEverySecond && count % 2 == 0) {
            // Sent in chunks: the library would cut a plain body down to the
            // requested range, or refuse the range with a 416.
            res.status = 503;
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                sink.write("busy", 4);
                sink.done();
                return true;
            });
            return;
        }
        if (behaviour[mirror] == Mirror::NamesHugeTotal ||
            behaviour[mirror] == Mirror::ShiftsOffset) {
            const bool huge = behaviour[mirror] == Mirror::NamesHugeTotal;
            const httplib::Range asked = req.ranges.empty() ? httplib::Range{0, -1} : req.ranges[0];
            const auto from = static_cast<std::size_t>(asked.first) + (huge ? 0 : 1000);
            const std::int64_t total =
                huge ? TwoToThe50 : static_cast<std::int64_t>(Package.size());
            const std::int64_t last = asked.second < 0 ? total - 1 : asked.second;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(last) + "/" + std::to_string(total));
            // Chunked: the library would cut a plain body down to the range.
            res.set_chunked_content_provider(type, [from](size_t, httplib::DataSink& sink) {
                sink.write(Package.data() + from,
                           std::min<std::size_t>(16384, Package.size() - from));
                sink.done();
                return true;
            });
            return;
        }
        const bool breaks = behaviour[mirror] == Mirror::BreaksOff;
        const auto slow = slowMs.load();
        // The library answers a range request with its 206 and calls the
        // provider for the bytes of the range only.
        res.set_content_provider(
            Package.size(), type,
            [this, mirror, breaks, slow, first = std::size_t{0},
             cut = std::size_t{0}](size_t offset, size_t length, httplib::DataSink& sink) mutable {
                if (gone[mirror])
                    return false; // the server went away in the middle
                if (first == 0 && cut == 0) {
                    first = offset;
                    cut = breaks ? offset + length * 4 / 10 : Package.size();
                }
                const std::size_t end = std::min({offset + length, cut, offset + 16384});
                if (offset >= end)
                    return false;
                if (slow > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(slow));
                return sink.write(Package.data() + offset, end - offset);
            });
    }

    std::string manifest() const override {
        return "[General]\nVersion=1\n[PKG]\nTarget=MAIN\nVersion=2\nSize=1500\n"
               "Location=1:PKG\nLocation1=5:PKG.bxp4\nLocation2=6:PKG.bxp4\n" +
               (withSha256 ? "SHA256=" + DigestOf(Package) + "\n" : std::string());
    }
    std::size_t requestsTo(int mirror) {
        std::lock_guard lock(mutex);
        return requests[mirror].size();
    }

    std::unique_ptr<Manager> started() {
        auto m = std::make_unique<Manager>(
            settings, StartupEnvironment{dir.file("app/pelorin-manager"), home(), {}}, view, view,
            store);
        EXPECT_TRUE(Create(*m));
        m->worker().setRetryPauses({10ms, 10ms, 10ms});
        return m;
    }

    void expectInstalled(Manager& m) const {
        EXPECT_EQ(view.rowTexts.at(0), "Completed");
        EXPECT_EQ(readFile(product("Docs/pkg.txt")), "package");
        EXPECT_TRUE(readFile(cache("PKG.bxp4")) == Package) << "the assembled file";
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.part")));
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.part.ranges")));
        EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("Packages", "PKG", -1), 2);
        EXPECT_EQ(m.worker().progress().finishedBytes, static_cast<std::int64_t>(Package.size()));
        // Right the first time: a wrong digest of the pieces would be
        // covered up by a second download from one source.
        EXPECT_EQ(LoggedStartingWith(m, "Checksum mismatch [PKG]"), 0);
    }

    bool withSha256 = true;
    std::array<Mirror, 3> behaviour{Mirror::Serves, Mirror::Serves, Mirror::Serves};
    // Pause before each block of 16 KiB the mirrors send: the line, not the
    // machine, is the limit, and it holds each connection well below 8 MB/s
    // (some 5 MB/s), so the other sources join and every one gets its share.
    std::atomic<int> slowMs{3};
    // The mirror is going: its answers still running break off.
    std::array<std::atomic<bool>, 3> gone{};
};

struct SourcesCase {
    std::string name;
    int serverMode;
    bool withSha256;
    std::array<bool, 3> asked; // which mirrors see requests
};

class SourcesTest : public MultiSourceTest, public ::testing::WithParamInterface<SourcesCase> {};

TEST_P(SourcesTest, OnlyAFileWithADigestIsFetchedFromTheOtherMirrorsToo) {
    const SourcesCase& c = GetParam();
    serverMode = c.serverMode;
    withSha256 = c.withSha256;
    auto m = started();

    ConnectAndInstall(*m);

    expectInstalled(*m);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(requestsTo(i) > 0, c.asked[i]) << "mirror " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SourcesTest,
    ::testing::Values(
        SourcesCase{"mode 0: the primary location alone", 0, true, {true, false, false}},
        SourcesCase{"mode 1 without SHA256: mirror 1 alone", 1, false, {false, true, false}},
        SourcesCase{"mode 2 without SHA256: mirror 2 alone", 2, false, {false, false, true}},
        SourcesCase{"mode 1 with SHA256: every mirror", 1, true, {true, true, true}},
        SourcesCase{"mode 2 with SHA256: every mirror", 2, true, {true, true, true}}),
    RowNames([](const SourcesCase& c) { return c.name; }));

TEST_F(MultiSourceTest, ABusyMirrorAndOneThatBreaksOffLeaveTheFileToTheOthers) {
    behaviour = {Mirror::Serves, Mirror::BusyEverySecond, Mirror::BreaksOff};
    auto m = started();

    ConnectAndInstall(*m);

    expectInstalled(*m);
    EXPECT_GE(LoggedStartingWith(*m, "Source " + label(1) +
                                         " of [PKG] is busy: The server answered 503 "
                                         "(Service Unavailable); 1 connection after a pause of "),
              1);
    EXPECT_GE(LoggedStartingWith(*m, "Source " + label(2) + " of [PKG] failed (1 of 3): "), 1);
    // Whether the breaking mirror is asked a third time before the others
    // have brought the rest depends on the machine's pace; when it was, it
    // is dropped.
    if (LoggedStartingWith(*m, "Source " + label(2) + " of [PKG] failed (3 of 3): ") > 0) {
        EXPECT_TRUE(Logged(*m, "Dropping source " + label(2) + " of [PKG] after 3 failures"));
    }
    EXPECT_EQ(LoggedStartingWith(*m, "Downloaded [PKG]: "), 1);
}

// Mirrors as fast as the machine: the first request may bring the whole file
// by itself, growing piece by piece, its digest taken as the bytes arrive.
TEST_F(MultiSourceTest, OnAnOpenLineTheFileIsAssembledOnceWithItsDigest) {
    slowMs = 0;
    auto m = started();

    ConnectAndInstall(*m);

    expectInstalled(*m);
    EXPECT_EQ(LoggedStartingWith(*m, "Downloaded [PKG]: "), 1);
}

TEST_F(MultiSourceTest, ACancelledRunLeavesARecordAndTheNextFetchesOnlyTheRest) {
    slowMs = 20;
    auto m = started();
    Connect(*m);
    ASSERT_TRUE(Install(*m));
    // Long enough for the record to follow some of the pieces.
    TickUntil(
        *m, [&] { return m->worker().progress().fileBytes > 400'000; }, 30s);
    m->bCancelClick();
    RunToEnd(*m);

    const auto record = ReadRangeRecord(cache("PKG.bxp4.v2.part.ranges"), DigestOf(Package));
    ASSERT_TRUE(record) << "the record of the pieces in place";
    std::int64_t kept = 0;
    for (const ByteRange& r : record->done)
        kept += r.size();
    ASSERT_GT(kept, 0);
    EXPECT_EQ(record->total, static_cast<std::int64_t>(Package.size()));
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4")));

    // The next run asks only for the bytes the record lacks.
    slowMs = 3;
    std::array<std::size_t, 3> before{};
    for (int i = 0; i < 3; ++i)
        before[i] = requestsTo(i);
    Connect(*m);
    ASSERT_TRUE(Install(*m));
    RunToEnd(*m);

    expectInstalled(*m);
    EXPECT_TRUE(Logged(*m, "Resuming [PKG]: " + std::to_string(kept) + " of " +
                               std::to_string(Package.size()) + " bytes in place"));
    std::lock_guard lock(mutex);
    for (int i = 0; i < 3; ++i)
        for (std::size_t n = before[i]; n < requests[i].size(); ++n) {
            const std::string& range = requests[i][n];
            ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
            const std::int64_t first = std::stoll(range.substr(6));
            const std::int64_t last = std::stoll(range.substr(range.find('-') + 1));
            for (const ByteRange& r : record->done)
                EXPECT_TRUE(last < r.first || first > r.last)
                    << range << " asks again for bytes in place";
        }
}

// Every mirror goes away while the file arrives: the line is lost, not the
// package. The run stops as one that lost its line; the pieces stay.
TEST_F(MultiSourceTest, MirrorsThatAllGoAwayMidFileStopTheRunAsALostLine) {
    slowMs = 20;
    auto m = started();
    Connect(*m);
    ASSERT_TRUE(Install(*m));
    ASSERT_TRUE(TickUntil(
        *m, [&] { return m->worker().progress().fileBytes > 200'000; }, 30s))
        << "no piece arrived";
    for (int i = 0; i < 3; ++i)
        mirrors[i].stopReleasing([this, i] { gone[i] = true; });
    RunToEnd(*m);

    EXPECT_EQ(view.statuses.back(), "The connection to the download servers was lost. What "
                                    "arrived is kept; the next run continues from there.");
    EXPECT_EQ(LoggedStartingWith(*m, "ERROR: "), 0) << "no raw error for the package";
    EXPECT_TRUE(
        std::none_of(view.prompts.begin(), view.prompts.end(),
                     [](const FakeView::Prompt& p) { return p.header == "INSTALLATION ERRORS"; }));
    EXPECT_EQ(m->jobs()[0].dState, pelorin::model::DState::dsPending);
    EXPECT_TRUE(ReadRangeRecord(cache("PKG.bxp4.v2.part.ranges"), DigestOf(Package)))
        << "the record of the pieces in place";
}

// --- sources and records that cannot be this file's --------------------------------

// Mode 1 makes mirror 1 the chosen location, asked first.
TEST_F(MultiSourceTest, ASourceThatNamesAnotherLengthIsDroppedAndTheOthersFinish) {
    behaviour = {Mirror::Serves, Mirror::NamesHugeTotal, Mirror::Serves};
    auto m = started();

    ConnectAndInstall(*m);

    expectInstalled(*m);
    EXPECT_EQ(LoggedStartingWith(*m, "Dropping source " + label(1) +
                                         " of [PKG] (it names a length of " +
                                         std::to_string(TwoToThe50) + " bytes, not "),
              1);
    EXPECT_EQ(requestsTo(1), 1u) << "asked once, never again";
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.part.ranges")));
}

TEST_F(MultiSourceTest, APieceFromAnotherOffsetIsNeverWritten) {
    behaviour = {Mirror::Serves, Mirror::ShiftsOffset, Mirror::Serves};
    auto m = started();

    ConnectAndInstall(*m);

    expectInstalled(*m);
    EXPECT_TRUE(Logged(*m, "Source " + label(1) +
                               " of [PKG] does not honour ranges (its Content-Range does not "
                               "match the request)"));
}

struct RecordCase {
    std::string name;
    bool fifo;          // else a record of a file of 2^50 bytes
    std::string logged; // the start of the log line
};

class UnusableRecordTest : public MultiSourceTest,
                           public ::testing::WithParamInterface<RecordCase> {};

// Left by a mirror that lied once, or planted: either way it never blocks
// the package, and the bytes beside it go too.
TEST_P(UnusableRecordTest, IsDiscardedAndTheDownloadStartsClean) {
    const RecordCase& c = GetParam();
    writeFile(cache("PKG.bxp4.v2.part"), Noise(300'000, 3));
    if (c.fifo)
        ASSERT_EQ(::mkfifo(cache("PKG.bxp4.v2.part.ranges").c_str(), 0644), 0);
    else
        writeFile(cache("PKG.bxp4.v2.part.ranges"), "sha256=" + DigestOf(Package) +
                                                        "\ntotal=" + std::to_string(TwoToThe50) +
                                                        "\ndone=0-299999\n");
    auto m = started();

    ConnectAndInstall(*m);

    expectInstalled(*m);
    EXPECT_EQ(LoggedStartingWith(*m, "Starting [PKG] afresh: " + c.logged), 1);
    EXPECT_EQ(LoggedStartingWith(*m, "Resuming [PKG]"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Records, UnusableRecordTest,
    ::testing::Values(RecordCase{"a total of 2^50 bytes", false,
                                 "its resume record names " + std::to_string(TwoToThe50) +
                                     " bytes, the package has "},
                      RecordCase{"a FIFO", true, "its resume record cannot be read"}),
    RowNames([](const RecordCase& c) { return c.name; }));

// Whichever source is sent elsewhere: a redirect to plain http is never
// followed, though redirects are, and the file comes whole from the others.
// The plain server serves other bytes of the same length, so a piece taken
// from it would show in the file even if its request went unnoticed.
struct RedirectCase {
    std::string name;
    int source;       // the mirror whose range requests are redirected
    bool toPlainHttp; // else to another https address, which is followed
};

class RedirectedSourceTest : public ::testing::TestWithParam<RedirectCase> {
  protected:
    void SetUp() override {
        plain.Get("/PKG.bxp4", [this](const httplib::Request&, httplib::Response& res) {
            ++plainRequests;
            res.set_content(Noise(Package.size(), 9), "application/octet-stream");
        });
        plainPort = plain.bind_to_any_port("127.0.0.1");
        ASSERT_GT(plainPort, 0);
        plainThread = std::thread([this] { plain.listen_after_bind(); });
        for (int waited = 0; !plain.is_running() && waited < 10'000; ++waited)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(plain.is_running());
        for (int i = 0; i < 3; ++i) {
            mirrors[i].server().Get("/files/PKG.bxp4", [this, i](const httplib::Request&,
                                                                 httplib::Response& res) {
                if (i != GetParam().source)
                    return serve(res);
                ++redirected;
                res.set_redirect(GetParam().toPlainHttp
                                     ? "http://127.0.0.1:" + std::to_string(plainPort) + "/PKG.bxp4"
                                     : mirrors[i].url("/moved/PKG.bxp4"));
            });
            mirrors[i].server().Get("/moved/PKG.bxp4",
                                    [this](const httplib::Request&, httplib::Response& res) {
                                        ++movedRequests;
                                        serve(res);
                                    });
            mirrors[i].start();
        }
    }
    void TearDown() override {
        plain.stop();
        if (plainThread.joinable())
            plainThread.join();
    }

    // Ranges of the package, a little slowly, so every source gets pieces.
    static void serve(httplib::Response& res) {
        res.set_content_provider(Package.size(), "application/octet-stream",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(2ms);
                                     const std::size_t n = std::min<std::size_t>(length, 16384);
                                     return sink.write(Package.data() + offset, n);
                                 });
    }

    httplib::Server plain;
    int plainPort = 0;
    std::thread plainThread;
    std::array<HttpsTestServer, 3> mirrors;
    std::atomic<int> plainRequests{0};
    std::atomic<int> redirected{0};
    std::atomic<int> movedRequests{0};
    TempDir dir;
};

TEST_P(RedirectedSourceTest, ARedirectToPlainHttpIsRefusedOnEverySource) {
    const RedirectCase& c = GetParam();
    HttpClientSettings http;
    http.extraCaFile = HttpsTestServer::caFile();
    http.connectTimeout = 5s;
    Log log;
    RangedHooks hooks;
    hooks.cancelled = [] { return false; };
    RangedDownload ranged(http, log, hooks, {});
    std::vector<DownloadSource> sources;
    for (const HttpsTestServer& mirror : mirrors)
        sources.push_back({mirror.url("/files/PKG.bxp4"), true});

    const Result<RangedFetch> fetched =
        ranged.run("PKG", sources, dir.file("PKG.bxp4.part"), DigestOf(Package), {});

    ASSERT_TRUE(fetched.ok()) << fetched.message();
    ASSERT_FALSE(fetched.value().wholeFileOnly);
    EXPECT_EQ(fetched.value().file.sha256, DigestOf(Package));
    EXPECT_TRUE(readFile(dir.file("PKG.bxp4.part")) == Package) << "the assembled file";
    EXPECT_GT(redirected.load(), 0) << "the redirecting mirror was asked";
    EXPECT_EQ(plainRequests.load(), 0);
    EXPECT_EQ(movedRequests.load() > 0, !c.toPlainHttp);
}

INSTANTIATE_TEST_SUITE_P(Sources, RedirectedSourceTest,
                         ::testing::Values(RedirectCase{"the chosen location to http", 0, true},
                                           RedirectCase{"mirror 1 to http", 1, true},
                                           RedirectCase{"mirror 2 to http", 2, true},
                                           RedirectCase{"mirror 1 to https is followed", 1, false}),
                         RowNames([](const RedirectCase& c) { return c.name; }));

} // namespace
