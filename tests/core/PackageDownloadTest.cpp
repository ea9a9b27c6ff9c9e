// Package downloads on a bad line and packages that are not what the manifest
// says, end to end against a local server: Connect, Start Installation and
// the timer, with a server that drops connections, is busy, ignores ranges or
// serves other bytes.
#include "app/Manager.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "engine/download/ExpectedSize.h"
#include "engine/download/Sha256.h"
#include "engine/http/HttpClient.h"
#include "engine/worker/RunFigures.h"
#include "engine/worker/TbxDLThread.h"
#include "install/package/PackageWriter.h"

#include "DigestOf.h"
#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "ManagerRun.h"
#include "Noise.h"
#include "ParamName.h"
#include "TempDir.h"
#include "VendorServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::install;
using namespace pelorin::app;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The lambda takes an unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold. ChecksumTest uses this to put a digest in capitals.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// How the server answers one request for the package file.
struct Answer {
    enum class Kind {
        Serve,       // the file; a range request gets its 206 (the library's own handling)
        DropAt,      // announces the whole length, sends up to cutPercent of the file, hangs up
        Whole,       // ignores a range: 200 and the whole file
        Status,      // this status, no file
        Endless,     // 200 and a body that never ends (until a safety limit)
        HugeRange,   // 206 for the range asked, claiming a file of 10^13 bytes, no end
        RangeAt,     // 206 with the file's bytes from `value`, whatever was asked
        AppendFirst, // another writer appends to the partial file, then Serve
    };
    Kind kind = Kind::Serve;
    int value = 0; // cut percent or status
};
const Answer Serve{Answer::Kind::Serve};
const Answer Whole{Answer::Kind::Whole};
Answer DropAt(int percent) {
    return {Answer::Kind::DropAt, percent};
}
Answer Reply(int status) {
    return {Answer::Kind::Status, status};
}
const Answer Endless{Answer::Kind::Endless};
const Answer HugeRange{Answer::Kind::HugeRange};
Answer RangeAt(int first) {
    return {Answer::Kind::RangeAt, first};
}
const Answer AppendFirst{Answer::Kind::AppendFirst};

// What a lying server sends at most before the test gives up on the client:
// far more than the package may have, far less than a disk.
constexpr std::size_t LieLimit = 32 * 1024 * 1024;
const std::int64_t TenToThe13 = 10'000'000'000'000;

// A body of filler that goes on until the client stops reading or the limit.
void SendEndlessly(httplib::Response& res, std::size_t limit) {
    if (res.status != 206)
        res.status = 200; // else the library answers a range request with a 206
    res.set_chunked_content_provider("application/octet-stream",
                                     [limit](size_t offset, httplib::DataSink& sink) {
                                         static const std::string block(64 * 1024, 'x');
                                         if (offset >= limit) {
                                             sink.done();
                                             return true;
                                         }
                                         return sink.write(block.data(), block.size());
                                     });
}

// The catalog with a single product, so row 0 and job 0 are the ones the tests look at. SetUp
// serves it over HTTPS, and the offline case writes the same text to catalog.dat, with the
// manifest beside it as p.dat to match Manifest=p.
const char* const OneProduct = "[P]\nName=Product\nManifest=p\nStatus=OK\n";

class PackageDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServeVendor(server, {[] { return std::string(OneProduct); },
                             [this](const std::string& mid) { return manifest(); },
                             {}});
        auto& s = server.server();
        s.Get("/files/PKG.bxp4",
              [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        server.start();
        settings = LocalSettings(server, dir);
        writeFile(installer("installer.ini"), "[General]\nInstallAIOnly=0\n");
        view.key = "KEY-4711";
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        Answer next = Serve;
        {
            std::lock_guard lock(mutex);
            ranges.push_back(req.get_header_value("Range"));
            if (!script.empty()) {
                next = script.front();
                script.pop_front();
            }
        }
        const std::string body = package;
        const char* type = "application/octet-stream";
        switch (next.kind) {
        case Answer::Kind::Serve:
            res.set_content(body, type);
            break;
        case Answer::Kind::DropAt: {
            const std::size_t cut = body.size() * static_cast<std::size_t>(next.value) / 100;
            {
                std::lock_guard lock(mutex);
                cuts.push_back(cut);
            }
            res.set_content_provider(body.size(), type,
                                     [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset < cut)
                                             sink.write(body.data() + offset, cut - offset);
                                         return false;
                                     });
            break;
        }
        case Answer::Kind::Endless:
            SendEndlessly(res, LieLimit);
            break;
        case Answer::Kind::HugeRange: {
            const std::int64_t first = req.ranges.empty() ? 0 : req.ranges[0].first;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(TenToThe13 - 1) + "/" +
                                                std::to_string(TenToThe13));
            SendEndlessly(res, LieLimit);
            break;
        }
        case Answer::Kind::RangeAt: {
            const auto first = static_cast<std::size_t>(next.value);
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(body.size() - 1) + "/" +
                                                std::to_string(body.size()));
            res.set_chunked_content_provider(type, [body, first](size_t, httplib::DataSink& sink) {
                sink.write(body.data() + first, body.size() - first);
                sink.done();
                return true;
            });
            break;
        }
        case Answer::Kind::AppendFirst:
            std::ofstream(cache("PKG.bxp4.v2.part"), std::ios::binary | std::ios::app)
                << "bytes of another run";
            res.set_content(body, type);
            break;
        case Answer::Kind::Whole:
        case Answer::Kind::Status:
            // Sent in chunks: the library would cut a plain body down to the
            // requested range.
            res.status = next.kind == Answer::Kind::Whole ? 200 : next.value;
            res.set_chunked_content_provider(type, [body, next](size_t, httplib::DataSink& sink) {
                const std::string text = next.kind == Answer::Kind::Whole ? body : "busy";
                sink.write(text.data(), text.size());
                sink.done();
                return true;
            });
            break;
        }
    }

    // Version=2 of PKG is what the ".v2.part" file name and recorded() are checked against, so
    // they must change together. Size=21 shows up as 21000 bytes in the run's figures. The SHA256
    // line is left out altogether when sha256Line is empty, which gives a package without a
    // digest.
    std::string manifest() const {
        return "[General]\nVersion=1\n[PKG]\nTarget=MAIN\nVersion=2\nSize=21\nLocation=1:PKG\n" +
               (sha256Line.empty() ? "" : "SHA256=" + sha256Line + "\n");
    }
    std::string home(const std::string& path = "") const { return dir.file("home") + path; }
    std::string product(const std::string& path) const { return home("/Music/Pelorin4/" + path); }
    std::string installer(const std::string& file) const { return product("Installer/" + file); }
    std::string cache(const std::string& file) const {
        return home("/Library/Application Support/Pelorin4Install/cache/" + file);
    }

    // Creates a manager on the local settings. Three pauses allow three retries after the first
    // try, hence "attempt 2 of 4" and "0.01 s" in the expected log lines. A test that needs other
    // pauses sets them after this call, or they would be overwritten. The exe path matters only to
    // the offline case, which keeps an Offline folder next to it.
    std::unique_ptr<Manager> started(const std::string& exe = "") {
        auto m = std::make_unique<Manager>(
            settings,
            StartupEnvironment{exe.empty() ? dir.file("app/pelorin-manager") : exe, home(), {}},
            view, view, store);
        EXPECT_TRUE(Create(*m));
        m->worker().setRetryPauses({10ms, 10ms, 10ms});
        return m;
    }

    // Gives the text of the first error report shown, or an empty string when there was none, so
    // comparing with "" checks that the run reported no errors.
    std::string errorReport() const {
        for (const FakeView::Prompt& p : view.prompts)
            if (p.header == "INSTALLATION ERRORS")
                return p.text;
        return "";
    }
    // The report at the end of the run holds this one error, once.
    void expectOneError(const std::string& error) const {
        const std::string report = errorReport();
        // The line breaks on both sides make the error match a whole line, so a longer line that
        // merely begins with the same words does not count.
        const std::size_t at = report.find("\r\n" + error + "\r\n");
        EXPECT_NE(at, std::string::npos) << report;
        // The second search starts right behind the first hit: 2 for the leading line break plus
        // the error's length. With "Checksum mismatch [PKG]", 23 characters, found at 0, it goes
        // on from 25.
        EXPECT_EQ(report.find(error, at + 2 + error.size()), std::string::npos) << report;
        EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
    }
    // The version the ini file holds for PKG; -1 means that there is no entry, so the package was
    // not recorded as installed.
    std::int64_t recorded() const {
        return IniFile(installer("installer.ini")).readInteger("Packages", "PKG", -1);
    }
    // Checks every trace of a finished install: the row's text, the unpacked file, a cached
    // package equal to the served one byte for byte, no partial file left, version 2 recorded and
    // no error report.
    void expectInstalled() const {
        EXPECT_EQ(view.rowTexts.at(0), "Completed");
        EXPECT_EQ(readFile(product("Docs/pkg.txt")), "package");
        EXPECT_EQ(readFile(cache("PKG.bxp4")), package);
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.part")));
        EXPECT_EQ(recorded(), 2);
        EXPECT_EQ(errorReport(), "");
    }
    // The counterpart for a failed or cancelled run. It also demands that error.txt is absent, so
    // it does not suit a status such as 404, whose body is kept there.
    void expectNothingKept() const {
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4")));
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.part")));
        EXPECT_FALSE(fs::exists(installer("error.txt")));
        EXPECT_FALSE(fs::exists(product("Docs/pkg.txt")));
        EXPECT_EQ(recorded(), -1);
    }

    // Incompressible filler: some 20 kB, so that a cut lands well inside.
    const std::string package =
        MakePackageBytes({{"Docs\\pkg.txt", "package"}, {"Filler\\noise.bin", Noise(20000, 11)}});
    std::string sha256Line; // the manifest's SHA256 of PKG; none when empty

    // The test sets the server's answers and reads what its threads
    // recorded through these.
    void setScript(std::deque<Answer> answers) {
        std::lock_guard lock(mutex);
        script = std::move(answers);
    }
    // Returns a copy, so the caller can compare or index it without holding the lock. The list
    // covers all runs of a test, not just the last one.
    [[nodiscard]] std::vector<std::string> seenRanges() {
        std::lock_guard lock(mutex);
        return ranges;
    }
    [[nodiscard]] std::vector<std::size_t> seenCuts() {
        std::lock_guard lock(mutex);
        return cuts;
    }

    std::mutex mutex; // guards the three below, which the server's threads use
    std::deque<Answer> script;
    std::vector<std::string> ranges; // Range header of each request for the file
    std::vector<std::size_t> cuts;   // where each dropped answer stopped

    // Declared after the mutex, the script and the records: members are destroyed in reverse
    // order, so the server goes before the things its handlers use.
    HttpsTestServer server;
    TempDir dir;
    ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;
};

// --- retry and resume -----------------------------------------------------------

struct RetryCase {
    const char* name;
    std::vector<Answer> answers; // the first ones; Serve after them
    bool withSha256;
    // Range headers the server sees; "@N" stands for "bytes=" + the Nth cut + "-".
    std::vector<std::string> ranges;
    // Empty means the reason is not checked, as in the rows whose first failure is a dropped
    // connection.
    std::string retryReason; // of the first retry
    int retries;
    // A further log line to look for; empty means none.
    std::string alsoLogged;
};

class RetryTest : public PackageDownloadTest, public testing::WithParamInterface<RetryCase> {};

// Runs one scripted bad line to the end, then compares the server's view (the Range headers) with
// the manager's view (the log, the installed files and the figures).
TEST_P(RetryTest, APassingFailureIsRetriedAndThePackageCompletes) {
    const RetryCase& c = GetParam();
    setScript({c.answers.begin(), c.answers.end()});
    if (c.withSha256)
        sha256Line = DigestOf(package);
    auto m = started();

    ConnectAndInstall(*m);

    expectInstalled();
    std::vector<std::string> expected;
    // The cuts depend on the package's size, so the placeholders are filled in after the run. With
    // cuts at 6000 and 14000, {"", "@0", "@1"} becomes {"", "bytes=6000-", "bytes=14000-"}.
    for (const std::string& r : c.ranges)
        expected.push_back(r.rfind("@", 0) == 0
                               ? "bytes=" + std::to_string(seenCuts().at(std::stoul(r.substr(1)))) +
                                     "-"
                               : r);
    EXPECT_EQ(seenRanges(), expected);
    EXPECT_EQ(LoggedStartingWith(*m, "Retrying [PKG] in 0.01 s (attempt "), c.retries);
    EXPECT_TRUE(Logged(*m, "Retrying [PKG] in 0.01 s (attempt 2 of 4): " + c.retryReason) ||
                c.retryReason.empty());
    EXPECT_TRUE(c.alsoLogged.empty() || Logged(*m, c.alsoLogged)) << c.alsoLogged;
    // A resume is expected from each cut, even in the row where the server then ignores the range
    // and the download starts again from byte 0.
    for (std::size_t cut : seenCuts()) {
        EXPECT_TRUE(Logged(*m, "Resuming [PKG] from byte " + std::to_string(cut))) << cut;
    }
    // The run's figures count the file once, however many requests it took.
    EXPECT_EQ(m->worker().progress().finishedBytes, static_cast<std::int64_t>(package.size()));
}

// In the last row "@0" appears twice: the 502 in between brings no package bytes, so the third
// request must ask for the same position as the second. The rows with a digest also prove that it
// is right over pieces from several requests.
INSTANTIATE_TEST_SUITE_P(
    BadLines, RetryTest,
    testing::Values(RetryCase{"dropped at 40 percent, resumed where it stopped",
                              {DropAt(40)},
                              false,
                              {"", "@0"},
                              "",
                              1,
                              ""},
                    RetryCase{"dropped twice, digest over the resumed pieces",
                              {DropAt(30), DropAt(70)},
                              true,
                              {"", "@0", "@1"},
                              "",
                              2,
                              ""},
                    RetryCase{"range ignored, started again from zero",
                              {DropAt(40), Whole},
                              true,
                              {"", "@0"},
                              "",
                              1,
                              "Restarting [PKG] from byte 0: the server sent the whole file"},
                    RetryCase{"service unavailable, then served",
                              {Reply(503)},
                              true,
                              {"", ""},
                              "The server answered 503 (Service Unavailable)",
                              1,
                              ""},
                    RetryCase{"too many requests, then served",
                              {Reply(429)},
                              false,
                              {"", ""},
                              "The server answered 429 (Too Many Requests)",
                              1,
                              ""},
                    RetryCase{"dropped, then busy, then resumed",
                              {DropAt(50), Reply(502)},
                              true,
                              {"", "@0", "@0"},
                              "",
                              2,
                              "Retrying [PKG] in 0.01 s (attempt 3 of 4): "
                              "The server answered 502 (Bad Gateway)"}),
    RowNames([](const RetryCase& c) { return std::string(c.name); }));

TEST_F(PackageDownloadTest, BytesThatArrivedCountOnceEachAcrossAResume) {
    setScript({DropAt(40)});
    auto m = started();
    ConnectAndInstall(*m);
    // The first request brings 40 percent and the resume the remaining 60. A resume that counted
    // the bytes already on disk again would end above the package's size.
    EXPECT_EQ(m->worker().progress().completedBytes, static_cast<std::int64_t>(package.size()));
}

// Bytes an earlier run left in the partial file never crossed the line in
// this run, but they are part of what the run has: the figures the user sees
// count them, once, and reach the whole package.
TEST_F(PackageDownloadTest, TheRunsFiguresCountBytesKeptFromAnEarlierRunOnce) {
    // These are the package's own first 8000 bytes under the name for version 2, so the run
    // resumes from them and the joined file is still correct.
    writeFile(cache("PKG.bxp4.v2.part"), package.substr(0, 8000));
    // The cut, above 14000 in a package of over 20000 bytes, lies behind the 8000 already held, so
    // this request still brings something before it breaks off.
    setScript({DropAt(70)});
    auto m = started();
    ConnectAndInstall(*m);

    expectInstalled();
    const WorkerProgress p = m->worker().progress();
    EXPECT_EQ(p.finishedBytes, static_cast<std::int64_t>(package.size()));
    // The 8000 bytes from the earlier run are missing from completedBytes, while finishedBytes and
    // the run's doneBytes include them.
    EXPECT_LT(p.completedBytes, p.finishedBytes) << "only what crossed the line";
    const RunFigures f = m->runDriver().figures();
    EXPECT_EQ(f.doneBytes, static_cast<std::int64_t>(package.size()));
    EXPECT_EQ(f.package, 1);
    EXPECT_EQ(f.packages, 1);
    // The total is the declared 21000 bytes unless more has actually been done, so it does not
    // fall below doneBytes.
    EXPECT_EQ(f.totalBytes, std::max<std::int64_t>(21000, f.doneBytes)) << "the declared size";
}

TEST_F(PackageDownloadTest, ABusyServerAfterEveryRetryFailsTheJobAndKeepsNoBody) {
    // One answer for the first try and one for each of the three retries. With fewer, the default
    // Serve would let the package complete.
    setScript({Reply(503), Reply(503), Reply(503), Reply(503)});
    auto m = started();
    ConnectAndInstall(*m);

    EXPECT_EQ(view.rowTexts.at(0), "Failed");
    EXPECT_EQ(seenRanges().size(), 4u);
    EXPECT_EQ(LoggedStartingWith(*m, "Retrying [PKG]"), 3);
    EXPECT_TRUE(Logged(*m, "Retrying [PKG] in 0.01 s (attempt 4 of 4): The server answered 503 "
                           "(Service Unavailable)"));
    EXPECT_TRUE(
        Logged(*m, "ERROR: The server answered 503 (Service Unavailable) @ Downloading PKG..."));
    EXPECT_NE(errorReport().find("\r\nERROR: The server answered 503 (Service Unavailable) @ "
                                 "Downloading PKG..."),
              std::string::npos)
        << errorReport();
    expectNothingKept();
}

// An error page is kept as error.txt; the log names the status it came
// with, the user's report only that the download is invalid.
struct ErrorStatusCase {
    const char* name;
    int status;
    std::int64_t partialBytes; // of an earlier run: the request asks for the rest
    std::string logged;
};

class ErrorStatusTest : public PackageDownloadTest,
                        public testing::WithParamInterface<ErrorStatusCase> {};

TEST_P(ErrorStatusTest, IsNotRetriedAndTheLogNamesIt) {
    const ErrorStatusCase& c = GetParam();
    if (c.partialBytes > 0)
        writeFile(cache("PKG.bxp4.v2.part"),
                  package.substr(0, static_cast<std::size_t>(c.partialBytes)));
    setScript({Reply(c.status)});
    auto m = started();
    ConnectAndInstall(*m);

    EXPECT_EQ(seenRanges().size(), 1u);
    EXPECT_EQ(LoggedStartingWith(*m, "Retrying"), 0);
    EXPECT_TRUE(Logged(*m, c.logged));
    EXPECT_EQ(LoggedStartingWith(*m, "Invalid download!"), 1);
    expectOneError("Invalid download!");
    EXPECT_EQ(readFile(installer("error.txt")), "busy");
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.part")));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorStatusTest,
                         testing::Values(ErrorStatusCase{"not found", 404, 0,
                                                         "Invalid download! (HTTP 404 Not Found)"},
                                         ErrorStatusCase{"forbidden on a resume", 403, 8000,
                                                         "Invalid download! (HTTP 403 Forbidden)"},
                                         ErrorStatusCase{"a redirect not followed", 302, 0,
                                                         "Invalid download! (HTTP 302 Found)"},
                                         ErrorStatusCase{"a status without a phrase", 499, 0,
                                                         "Invalid download! (HTTP 499)"}),
                         RowNames([](const ErrorStatusCase& c) { return std::string(c.name); }));

TEST_F(PackageDownloadTest, CancelDuringThePauseEndsTheRunAtOnceAndKeepsWhatArrived) {
    setScript({DropAt(40)});
    auto m = started();
    // Replaces the three short pauses by a single long one, so there is one retry: "attempt 2 of
    // 2" after 600 s. The run is then sure to be inside the pause when Cancel is clicked.
    m->worker().setRetryPauses({10min});
    Connect(*m);
    ASSERT_TRUE(Install(*m));
    const std::string pause = "Retrying [PKG] in 600 s (attempt 2 of 2): ";
    const auto pausing = [&] { return LoggedStartingWith(*m, pause) > 0; };
    TickUntil(*m, pausing, 30s);
    ASSERT_EQ(LoggedStartingWith(*m, pause), 1);
    // The status line says why nothing moves.
    TickUntil(
        *m, [&] { return m->runDriver().figures().retryInSeconds > 0; }, 30s);
    // One more tick, so that the status line is written while the pause seen by the wait above is
    // running. The seconds left vary, so only the start of the line is compared.
    m->onTimerTick();
    EXPECT_EQ(view.statuses.back().rfind("Package 1 of 1: Retrying PKG in ", 0), 0u)
        << view.statuses.back();

    m->bCancelClick();
    RunToEnd(*m); // ends long before the ten minutes

    EXPECT_EQ(seenRanges().size(), 1u) << "no request after the cancel";
    EXPECT_EQ(view.rowTexts.at(0), "Downloading...") << "the interrupted job keeps its text";
    EXPECT_EQ(errorReport(), "");
    // The partial file must hold exactly the bytes sent before the cut, so that a later run can go
    // on from there.
    EXPECT_EQ(readFile(cache("PKG.bxp4.v2.part")), package.substr(0, seenCuts().at(0)));
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4")));
    EXPECT_EQ(recorded(), -1);
}

// The user may click Cancel before the worker has taken up the run it was
// just given: the run must still end without fetching anything.
TEST_F(PackageDownloadTest, ACancelBeforeTheWorkerTakesUpTheRunStillCancelsIt) {
    auto m = started();
    Connect(*m);
    ASSERT_TRUE(view.installEnabled);
    m->worker().stop(); // holds the posted run until the worker starts again
    ASSERT_TRUE(Install(*m));
    // The cancel falls between posting the run and the worker starting again. If taking up a run
    // reset the cancel, the package would be fetched after all.
    m->bCancelClick();
    m->worker().start();
    RunToEnd(*m);

    EXPECT_TRUE(seenRanges().empty()) << "no request for the package";
    expectNothingKept();
}

TEST_F(PackageDownloadTest, APartialFileLongerThanThePackageStartsAgain) {
    // The added text is 30 characters long, so the resume asks for a position 30 bytes beyond the
    // package's end, which no server can satisfy. The second request then carries no Range header.
    writeFile(cache("PKG.bxp4.v2.part"), package + "trailing bytes of another file");
    auto m = started();
    ConnectAndInstall(*m);

    expectInstalled();
    EXPECT_EQ(seenRanges(),
              (std::vector<std::string>{"bytes=" + std::to_string(package.size() + 30) + "-", ""}));
    EXPECT_TRUE(Logged(*m, "Retrying [PKG] in 0.01 s (attempt 2 of 4): the server cannot resume "
                           "from byte " +
                               std::to_string(package.size() + 30)));
}

// --- checksums -----------------------------------------------------------------

struct ChecksumCase {
    const char* name;
    std::string sha256; // for the manifest; "GOOD" and "good" stand for the real digest
    bool installs;
    // Requests for the package file: 0 where the manifest's digest is malformed, because the job
    // fails before anything is fetched.
    int requests;
    std::string logLine; // when it fails
};

class ChecksumTest : public PackageDownloadTest,
                     public testing::WithParamInterface<ChecksumCase> {};

TEST_P(ChecksumTest, ThePackageInstallsOnlyWhenItsDigestMatches) {
    const ChecksumCase& c = GetParam();
    const std::string good = DigestOf(package);
    sha256Line = c.sha256 == "GOOD" ? Upper(good) : c.sha256 == "good" ? good : c.sha256;
    auto m = started();

    ConnectAndInstall(*m);

    EXPECT_EQ(static_cast<int>(seenRanges().size()), c.requests);
    if (c.installs) {
        expectInstalled();
        return;
    }
    EXPECT_EQ(view.rowTexts.at(0), "Failed");
    EXPECT_TRUE(Logged(*m, c.logLine));
    // The report holds the short form in each failing row, although the log line may go on to
    // explain what is wrong with the digest.
    expectOneError("Checksum mismatch [PKG]");
    expectNothingKept();
}

INSTANTIATE_TEST_SUITE_P(
    Digests, ChecksumTest,
    testing::Values(ChecksumCase{"matching", "good", true, 1, ""},
                    ChecksumCase{"matching in capitals", "GOOD", true, 1, ""},
                    ChecksumCase{"another file's", DigestOf("another file"), false, 1,
                                 "Checksum mismatch [PKG]"},
                    ChecksumCase{"not 64 hex digits", "abc123", false, 0,
                                 "Checksum mismatch [PKG]: the manifest's SHA256 is not 64 hex "
                                 "digits"},
                    ChecksumCase{"hex with a stray letter", std::string(63, 'a') + "g", false, 0,
                                 "Checksum mismatch [PKG]: the manifest's SHA256 is not 64 hex "
                                 "digits"}),
    RowNames([](const ChecksumCase& c) { return std::string(c.name); }));

TEST_F(PackageDownloadTest, ADamagedCachedPackageIsDownloadedAgainBeforeReuse) {
    sha256Line = DigestOf(package);
    auto m = started();
    ConnectAndInstall(*m);
    ASSERT_EQ(readFile(cache("PKG.bxp4")), package);
    std::string damaged = package;
    // Flipping one bit leaves the length unchanged, so only the digest can reveal the damage.
    damaged[damaged.size() / 2] ^= 0x01;
    writeFile(cache("PKG.bxp4"), damaged);

    Connect(*m);
    m->RowActionChanged(0, 1); // REPAIR: the cached file would be reused
    ASSERT_TRUE(Install(*m));
    RunToEnd(*m);

    // One request from the first run and one from the repair. expectInstalled() below then checks
    // that the damaged cache file was replaced by the right bytes.
    EXPECT_EQ(seenRanges().size(), 2u) << "downloaded again";
    EXPECT_TRUE(Logged(
        *m, "Checksum mismatch [PKG]: the cached package is damaged and is downloaded again"));
    expectInstalled();
}

TEST_F(PackageDownloadTest, AMatchingCachedPackageIsReusedWithoutARequest) {
    sha256Line = DigestOf(package);
    auto m = started();
    ConnectAndInstall(*m);

    Connect(*m);
    m->RowActionChanged(0, 1); // REPAIR
    ASSERT_TRUE(Install(*m));
    RunToEnd(*m);

    // Still the single request of the first run: the repair took the package from the cache after
    // its digest matched.
    EXPECT_EQ(seenRanges().size(), 1u);
    expectInstalled();
}

// Without a line there is nothing to download the damaged package from, so the job fails instead
// of fetching it again, and the bad cached file is removed.
TEST_F(PackageDownloadTest, OfflineADamagedCachedPackageFailsTheJob) {
    sha256Line = DigestOf(package);
    writeFile(dir.file("stick/Offline/key.dat"), "KEY-4711");
    const std::string offline = home("/Library/Application Support/Pelorin4Install/Offline/");
    writeFile(offline + "catalog.dat", OneProduct);
    // Written to disk once, not built on request as in the online tests, so sha256Line has to be
    // set before this line.
    writeFile(offline + "p.dat", manifest());
    // The last byte is replaced and the length kept, so again only the digest can tell.
    writeFile(cache("PKG.bxp4"), package.substr(0, package.size() - 1) + "!");
    // A port that refuses makes the connectivity test fail and the manager start in OfflineMode.
    // It has to be set before started() creates the manager.
    settings.ConnectivityTestUrl = "https://127.0.0.1:1/";
    auto m = started(dir.file("stick/pelorin-manager"));
    ASSERT_TRUE(m->state().OfflineMode);
    view.key = m->display().keyBoxText;
    ConnectAndInstall(*m);

    EXPECT_EQ(m->jobs()[0].dState, DState::dsFailed);
    EXPECT_TRUE(Logged(*m, "Checksum mismatch [PKG]: the cached package is damaged"));
    expectOneError("Checksum mismatch [PKG]");
    EXPECT_TRUE(seenRanges().empty());
    expectNothingKept();
}

TEST_F(PackageDownloadTest, APartialFileOfAnotherVersionIsNeverContinued) {
    // Left by a run cancelled half way through version 1; no digest to catch a mix.
    writeFile(cache("PKG.bxp4.v1.part"), package.substr(0, 5000));
    auto m = started();
    ConnectAndInstall(*m);

    expectInstalled();
    // The version is part of the partial file's name, so the one left from version 1 is not
    // resumed: the only request has no Range header. It is also deleted by the end of the run.
    EXPECT_EQ(seenRanges(), (std::vector<std::string>{""}));
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v1.part")));
}

TEST_F(PackageDownloadTest, AResumedFileThatDoesNotMatchIsDownloadedOnceMoreFromTheStart) {
    // Left by a run that fetched an older file under the same name.
    writeFile(cache("PKG.bxp4.v2.part"), Noise(5000, 99));
    sha256Line = DigestOf(package);
    auto m = started();
    ConnectAndInstall(*m);

    expectInstalled();
    EXPECT_EQ(seenRanges(), (std::vector<std::string>{"bytes=5000-", ""}));
    EXPECT_TRUE(Logged(*m, "Checksum mismatch [PKG] after resuming: downloading from the start"));
}

// --- mirrors that lie about the size ---------------------------------------------

// The most the package's file may hold: the manifest's Size=21 with its tolerance.
const std::int64_t Cap = ExpectedSizeOf(21).most;

struct LieCase {
    const char* name;
    Answer lie;
    bool resumes; // the run starts with some bytes in the partial file
    std::string error;
};

class LyingMirrorTest : public PackageDownloadTest, public testing::WithParamInterface<LieCase> {};

TEST_P(LyingMirrorTest, FailsThePackageKeepsNothingAndTheNextRunCompletes) {
    const LieCase& c = GetParam();
    if (c.resumes)
        writeFile(cache("PKG.bxp4.v2.part"), package.substr(0, 5000));
    setScript({c.lie});
    auto m = started();

    ConnectAndInstall(*m);

    EXPECT_EQ(view.rowTexts.at(0), "Failed");
    const std::string error =
        "ERROR: [PKG] is larger than it can be: the server " + c.error + " @ Downloading PKG...";
    EXPECT_TRUE(Logged(*m, error)) << error;
    EXPECT_NE(errorReport().find("\r\n" + error), std::string::npos) << errorReport();
    EXPECT_EQ(LoggedStartingWith(*m, "Retrying"), 0) << "a lie is not a passing failure";
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.part"))) << "the liar's bytes are gone";
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4")));
    EXPECT_FALSE(fs::exists(installer("error.txt")));
    EXPECT_EQ(recorded(), -1);

    // The mirror is honest again.
    view.prompts.clear();
    Connect(*m);
    ASSERT_TRUE(Install(*m));
    RunToEnd(*m);
    expectInstalled();
}

INSTANTIATE_TEST_SUITE_P(
    Lies, LyingMirrorTest,
    testing::Values(LieCase{"an endless 200 body", Endless, false,
                            "sent more than " + std::to_string(Cap) + " bytes"},
                    LieCase{"an endless body after a resume", Endless, true,
                            "sent more than " + std::to_string(Cap) + " bytes"},
                    LieCase{"a 206 claiming 10^13 bytes", HugeRange, true,
                            "announced " + std::to_string(TenToThe13) + " bytes, at most " +
                                std::to_string(Cap) + " expected"}),
    RowNames([](const LieCase& c) { return std::string(c.name); }));

// Bytes of the file from another place than the one asked for are never
// appended: the file starts again from byte 0.
struct OffsetCase {
    const char* name;
    std::size_t kept; // bytes in the partial file: the request asks from there
    int sentFrom;     // where the server's 206 starts
};

class WrongOffsetTest : public PackageDownloadTest,
                        public testing::WithParamInterface<OffsetCase> {};

TEST_P(WrongOffsetTest, APieceFromAnotherOffsetIsRefused) {
    const OffsetCase& c = GetParam();
    if (c.kept > 0)
        writeFile(cache("PKG.bxp4.v2.part"), package.substr(0, c.kept));
    setScript({RangeAt(c.sentFrom)});
    auto m = started(); // no SHA256: nothing but the offset would catch it

    ConnectAndInstall(*m);

    expectInstalled();
    EXPECT_EQ(seenRanges(), (std::vector<std::string>{
                                c.kept > 0 ? "bytes=" + std::to_string(c.kept) + "-" : "", ""}));
    EXPECT_TRUE(Logged(*m, "Retrying [PKG] in 0.01 s (attempt 2 of 4): the server sent bytes "
                           "that were not asked for"));
}

INSTANTIATE_TEST_SUITE_P(Offsets, WrongOffsetTest,
                         testing::Values(OffsetCase{"before the end of the file", 5000, 4000},
                                         OffsetCase{"after the end of the file", 5000, 6000},
                                         OffsetCase{"no range asked for", 0, 4000}),
                         RowNames([](const OffsetCase& c) { return std::string(c.name); }));

// --- the file on the disk -------------------------------------------------------

// Another run appended to the same partial file while this one streamed
// into it: the digest of the stream matches, the file does not.
TEST_F(PackageDownloadTest, TheDigestIsOfTheFileOnTheDiskNotOfTheStream) {
    sha256Line = DigestOf(package);
    setScript({AppendFirst});
    auto m = started();

    ConnectAndInstall(*m);

    EXPECT_EQ(view.rowTexts.at(0), "Failed");
    expectOneError("Checksum mismatch [PKG]");
    expectNothingKept();
}

TEST_F(PackageDownloadTest, AFifoAtThePartialFilesNameIsDiscarded) {
    fs::create_directories(cache(""));
    ASSERT_EQ(::mkfifo(cache("PKG.bxp4.v2.part").c_str(), 0644), 0);
    auto m = started();

    ConnectAndInstall(*m);

    expectInstalled();
    EXPECT_EQ(LoggedStartingWith(*m, "Discarding the partial file of [PKG]: "), 1);
}

TEST_F(PackageDownloadTest, ADiskFillingUpMidwayStopsTheDownloadAndKeepsWhatArrived) {
    auto m = started();
    std::atomic<int> readings{0};
    FreeSpaceRule rule;
    rule.everyBytes = 1; // before every block (TLS brings the file in several)
    rule.reserve = 1024 * 1024;
    // Plenty at first; then another program takes the disk.
    rule.read = [&readings](const std::string&) -> std::optional<std::uint64_t> {
        return ++readings <= 1 ? std::uint64_t{1} << 40 : 512 * 1024;
    };
    m->worker().setFreeSpaceRule(rule);

    ConnectAndInstall(*m);

    EXPECT_EQ(view.rowTexts.at(0), "Failed");
    EXPECT_EQ(
        LoggedStartingWith(*m, "ERROR: not enough free space in " +
                                   cache("").substr(0, cache("").size() - 1) +
                                   ": a download leaves at least 1 MiB free (0 MiB free now) @ "),
        1);
    EXPECT_EQ(LoggedStartingWith(*m, "Retrying"), 0);
    EXPECT_EQ(readings.load(), 2);
    const auto kept = fs::file_size(cache("PKG.bxp4.v2.part"));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, package.size()) << "stopped midway, the bytes kept for the next run";
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4")));
}

// --- the pieces ----------------------------------------------------------------

TEST(ResumedProgressTest, ThePercentageMeasuresTheWholeFile) {
    Log log;
    TbxDLThread worker{log, HttpClientSettings{"Brennox PM4 1.2.7", "", 25}};

    // A 206 announces the 6000 bytes after the 4000 the file holds.
    EXPECT_TRUE(worker.onBlock(6000, 1000, 4000));

    WorkerProgress p = worker.progress();
    EXPECT_EQ(p.max, 10000);
    EXPECT_FLOAT_EQ(p.completion, 50.0f);
    EXPECT_EQ(p.currentBytes, 1000) << "what arrived, not what the file holds";
}

struct TransportCase {
    const char* name;
    std::string path; // on the test server; empty: a port that refuses
    // When false, the client gets no CA file and so rejects the test server's certificate; the
    // request then fails before the stalling handler is reached.
    bool trustServer;
    bool transient;
    ErrorCode code;
};

// The stalled body holds its handler until TearDown lets it go, however long
// the client takes to give up.
class TransportFailureTest : public testing::TestWithParam<TransportCase> {
  protected:
    // Runs before the members are destroyed, so a handler still waiting in its loop can return
    // before the server is taken down.
    void TearDown() override { released = true; }

    // Atomic because the test thread sets it while a server thread polls it.
    std::atomic<bool> released{false};
    HttpsTestServer server;
};

TEST_P(TransportFailureTest, OnlyFailuresOfTheLineMayPass) {
    const TransportCase& c = GetParam();
    server.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain",
                                         [this](size_t offset, httplib::DataSink& sink) {
                                             // The first call sends one byte, so the client has a
                                             // response that has begun and then goes quiet. Later
                                             // calls have an offset above 0 and wait here.
                                             if (offset == 0)
                                                 return sink.write("x", 1);
                                             while (!released)
                                                 std::this_thread::sleep_for(10ms);
                                             return false;
                                         });
    });
    server.start();
    HttpClientSettings settings{"Brennox PM4 1.2.7", c.trustServer ? HttpsTestServer::caFile() : "",
                                25};
    // Keeps the stalled row short: the client gives up on a body that stands still after about a
    // second.
    settings.lowSpeedTime = 1s;
    HttpClient client(settings);
    HttpClient::GetRequest request;
    request.url = c.path.empty() ? "https://127.0.0.1:1/" : server.url(c.path);

    const HttpResult r = client.get(request);

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), c.code) << r.message();
    // Each row has the same error code, so the transient flag is what tells a failure worth
    // retrying from a rejected certificate, which would fail again.
    EXPECT_EQ(r.failure().transient, c.transient) << r.message();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TransportFailureTest,
    testing::Values(TransportCase{"connection refused", "", true, true, ErrorCode::Network},
                    TransportCase{"stalled body", "/stall", true, true, ErrorCode::Network},
                    TransportCase{"untrusted certificate", "/stall", false, false,
                                  ErrorCode::Network}),
    RowNames([](const TransportCase& c) { return std::string(c.name); }));

} // namespace
