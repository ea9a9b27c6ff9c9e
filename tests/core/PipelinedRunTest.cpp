// The installation run unpacks a package on a thread of its own while the next
// one downloads. What it leaves behind must be what a run taking one package
// after the other leaves: the log, the error text, the installed versions and
// the jobs' states, in job order; and a Cancel stops the downloads and the
// unpacking both.
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "engine/worker/JobRun.h"
#include "engine/worker/RunWorker.h"
#include "install/package/PackageInstall.h"
#include "install/run/PackageCache.h"
#include "install/run/PackageRun.h"
#include "model/JobTable.h"

#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::install;

using namespace std::chrono_literals;

namespace {

// A latch with a generous limit: a run that never gets there fails the test
// instead of hanging it.
class Signal final {
  public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return set_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// The worker without a network: a package file "arrives" with the job's name
// repeated, and the download says so in the log.
class FakeWorker final : public RunWorker {
  public:
    explicit FakeWorker(const std::string& logPath) { (void)log_.open(logPath); }

    JobTable& jobs() override { return jobs_; }
    Log& log() override { return log_; }
    bool cancelRequested() const override { return cancelled.load(); }
    std::string LastAction() const {
        std::lock_guard lock(mutex_);
        return lastAction_;
    }
    void setLastAction(const std::string& text) override {
        std::lock_guard lock(mutex_);
        lastAction_ = text;
    }
    void AddError(const std::string& text) override {
        std::lock_guard lock(mutex_);
        errors_ += "\r\n" + text;
    }
    [[nodiscard]] std::string errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

    void runAt(std::size_t) override {}
    void downloadStarting(std::size_t, const TbxDownload& job) override {
        std::lock_guard lock(mutex_);
        downloading_ = job.dName;
    }
    // "A>PART": while A downloads, the run names the job whose partial file
    // is PART as the next one fetched from its sources.
    void expectFromSources(const TbxDownload&, const std::string& partPath) override {
        std::lock_guard lock(mutex_);
        expected_.push_back(downloading_ + ">" + partPath);
    }
    [[nodiscard]] std::vector<std::string> expected() const {
        std::lock_guard lock(mutex_);
        return expected_;
    }
    std::optional<Result<DownloadedFile>> fetchFromSources(const TbxDownload&,
                                                           const std::string&) override {
        return std::nullopt;
    }
    std::optional<Result<DownloadedFile>> fetchSpan(const TbxDownload&, const std::string&,
                                                    ByteRange,
                                                    std::optional<std::size_t>) override {
        return std::nullopt;
    }
    Result<DownloadedFile> fetchWhole(const TbxDownload& job, const std::string& partPath,
                                      bool) override {
        if (onFetch)
            onFetch(job);
        log_.WriteLog("fetched " + job.dName);
        if (job.dName == "Broken")
            return Result<DownloadedFile>::Fail(ErrorCode::Network, "the line broke");
        std::string bytes;
        while (bytes.size() < 1000)
            bytes += job.dName;
        if (Status written = WriteFileAtomic(partPath, bytes); !written.ok())
            return Result<DownloadedFile>(written.failure());
        return DownloadedFile{static_cast<std::int64_t>(bytes.size()), {}, false};
    }
    Result<std::string> fetchBytes(const DownloadSource&, std::int64_t, std::int64_t,
                                   std::size_t) override {
        return Result<std::string>::Fail(ErrorCode::Network, "no network here");
    }
    double downloadMinutes() const override { return 0; }
    void downloadEnded(std::int64_t) override {}
    void connectionLost() override {}

    std::function<void(const TbxDownload&)> onFetch;
    std::atomic<bool> cancelled{false};

  private:
    Log log_;
    JobTable jobs_;
    mutable std::mutex mutex_;
    std::string lastAction_;
    std::string errors_;
    std::string downloading_;
    std::vector<std::string> expected_;
};

// Unpacking that logs, fails for "Bad", throws for "Throws", and lets a test
// decide when a package is done.
class FakeInstall final : public PackageInstall {
  public:
    explicit FakeInstall(Log& log) : log_(log) {}

    Status InstallPackage(RunReport& report, const std::string&, const TbxDownload& job) override {
        report.setLastAction("Unpacking " + job.dName);
        log_.WriteLog("unpacking " + job.dName);
        if (onInstall)
            onInstall(job);
        if (job.dName == "Throws")
            throw std::runtime_error("the disk is gone");
        if (job.dName == "Bad") {
            log_.WriteLog("Decompression error! " + job.dName);
            return Failure{ErrorCode::Format, "[" + job.dName + "] Decompression error!"};
        }
        log_.WriteLog("unpacked " + job.dName);
        return {};
    }
    bool placedByElevatedStep(const TbxDownload&) const override { return false; }

    std::function<void(const TbxDownload&)> onInstall;

  private:
    Log& log_;
};

struct RunTrace {
    std::vector<std::string> log;
    std::string errors;
    std::string installerIni;
    std::vector<DState> states;
};

// A run over the given packages with fakes for the network and the unpacking.
class RunStand final {
  public:
    explicit RunStand(const std::vector<std::string>& names)
        : worker_(dir_.file("log.txt")), install_(worker_.log()) {
        std::filesystem::create_directories(dir_.file("cache"));
        inputs_.folders.Cache = dir_.file("cache");
        inputs_.folders.Installer = dir_.path();
        std::size_t slot = 0;
        for (const std::string& name : names) {
            TbxDownload& job = worker_.jobs()[slot++];
            job.InUse = true;
            job.iState = IState::isRun;
            job.dState = DState::dsPending;
            job.dName = name;
            job.ProductName = name;
            job.Version = static_cast<std::int64_t>(slot);
            job.NoCache = true;
            job.HandleRedirect = true;
            job.URL = "https://mirror.test/" + name;
        }
    }

    RunTrace run(bool overlap) {
        IniFile installerIni(dir_.file("installer.ini"));
        PackageRun run(install_, installerIni, overlap);
        run.run(worker_, inputs_);
        RunTrace trace;
        trace.log = worker_.log().LogLines();
        trace.errors = worker_.errors();
        trace.installerIni = readFile(dir_.file("installer.ini"));
        for (std::size_t slot = 0; worker_.jobs()[slot].InUse; ++slot)
            trace.states.push_back(worker_.jobs()[slot].dState);
        return trace;
    }

    [[nodiscard]] FakeWorker& worker() { return worker_; }
    [[nodiscard]] FakeInstall& install() { return install_; }
    [[nodiscard]] TbxDownload& job(std::size_t slot) { return worker_.jobs()[slot]; }
    [[nodiscard]] std::string cachedPath(std::size_t slot) {
        return CachedPackagePath(inputs_.folders.Cache, worker_.jobs()[slot]);
    }

  private:
    TempDir dir_;
    FakeWorker worker_;
    FakeInstall install_;
    RunInputs inputs_;
};

TEST(PipelinedRunTest, LogErrorsRecordsAndStatesAreThoseOfOnePackageAfterTheOther) {
    // A slow first package, a download that breaks, an unpacking that fails
    // and one that throws, between packages that go well.
    const std::vector<std::string> names = {"Slow", "Broken", "Good", "Bad", "Throws", "Last"};
    auto traceOf = [&](bool overlap) {
        RunStand stand(names);
        std::atomic<bool> overlapped{false};
        Signal nextFetched;
        stand.worker().onFetch = [&](const TbxDownload& job) {
            if (job.dName == "Broken")
                nextFetched.set();
        };
        stand.install().onInstall = [&](const TbxDownload& job) {
            // The first package is still unpacking when the next download
            // starts: only a run that overlaps the two gets past this at once.
            if (overlap && job.dName == "Slow")
                overlapped = nextFetched.wait();
        };
        RunTrace trace = stand.run(overlap);
        EXPECT_EQ(overlapped.load(), overlap);
        return trace;
    };
    const RunTrace sequential = traceOf(false);
    const RunTrace pipelined = traceOf(true);

    EXPECT_EQ(pipelined.log, sequential.log);
    EXPECT_EQ(pipelined.errors, sequential.errors);
    EXPECT_EQ(pipelined.installerIni, sequential.installerIni);
    EXPECT_EQ(pipelined.states, sequential.states);
    EXPECT_EQ(pipelined.states,
              (std::vector<DState>{DState::dsCompleted, DState::dsFailed, DState::dsCompleted,
                                   DState::dsFailed, DState::dsFailed, DState::dsCompleted}));
    // The failures in job order, each once.
    EXPECT_EQ(pipelined.errors, "\r\nERROR: the line broke @ Downloading Broken...\r\n"
                                "[Bad] Decompression error!\r\n"
                                "ERROR: the disk is gone @ Unpacking Throws");
    EXPECT_NE(pipelined.installerIni.find("Slow=1"), std::string::npos);
    EXPECT_NE(pipelined.installerIni.find("Last=6"), std::string::npos);
    EXPECT_EQ(pipelined.installerIni.find("Bad="), std::string::npos);
}

TEST(PipelinedRunTest, ACancelWhileAPackageUnpacksStopsTheDownloadsAndUnpacksNothingMore) {
    RunStand stand({"First", "Second", "Third"});
    FakeWorker& worker = stand.worker();
    Signal secondFetched;
    worker.onFetch = [&](const TbxDownload& job) {
        if (job.dName == "Second")
            secondFetched.set();
    };
    stand.install().onInstall = [&](const TbxDownload& job) {
        if (job.dName != "First")
            return;
        // The user cancels while the first package unpacks and the second
        // has already arrived.
        ASSERT_TRUE(secondFetched.wait());
        worker.cancelled = true;
    };
    const RunTrace trace = stand.run(true);

    // The package that unpacked is recorded; the one that arrived waits in
    // the cache for the next run; the third was never asked for.
    EXPECT_EQ(trace.states,
              (std::vector<DState>{DState::dsCompleted, DState::dsPending, DState::dsPending}));
    EXPECT_NE(trace.installerIni.find("First=1"), std::string::npos);
    EXPECT_EQ(trace.installerIni.find("Second="), std::string::npos);
    EXPECT_TRUE(FileExists(stand.cachedPath(1)));
    for (const std::string& line : trace.log) {
        EXPECT_NE(line, "unpacking Second");
        EXPECT_NE(line, "fetched Third");
    }
    EXPECT_EQ(worker.LastAction(), "Cancelled Download");
}

struct NextCase {
    std::string name;
    std::function<void(RunStand&, TbxDownload&)> changeB;
    std::vector<std::string> expected; // "A>B": while A downloads, B is named next
};

class NextJobTest : public ::testing::TestWithParam<NextCase> {};

// The run names the next job to the worker, while it downloads the one
// before, only when it will fetch that job from its sources as well.
TEST_P(NextJobTest, IsNamedOnlyWhenTheRunWillFetchItFromItsSources) {
    const NextCase& c = GetParam();
    RunStand stand({"A", "B", "C"});
    for (std::size_t slot = 0; slot < 3; ++slot) {
        TbxDownload& job = stand.job(slot);
        job.SHA256 = std::string(64, 'a');
        job.OtherSources = {PackageSource{"https://other.test/" + job.dName, true}};
    }
    if (c.changeB)
        c.changeB(stand, stand.job(1));

    (void)stand.run(true);

    std::vector<std::string> expected;
    for (const std::string& pair : c.expected) {
        const std::size_t slot = static_cast<std::size_t>(pair[2] - 'A');
        expected.push_back(pair.substr(0, 2) +
                           PartialPath(stand.cachedPath(slot), stand.job(slot).Version));
    }
    EXPECT_EQ(stand.worker().expected(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, NextJobTest,
    ::testing::Values(
        NextCase{"every job from its sources", nullptr, {"A>B", "B>C"}},
        NextCase{
            "B without a digest", [](RunStand&, TbxDownload& b) { b.SHA256.clear(); }, {"B>C"}},
        NextCase{"B with a digest that is none",
                 [](RunStand&, TbxDownload& b) { b.SHA256 = "not hex"; },
                 {}},
        NextCase{"B from one location",
                 [](RunStand&, TbxDownload& b) { b.OtherSources.clear(); },
                 {"B>C"}},
        NextCase{"B in the cache",
                 [](RunStand& stand, TbxDownload&) {
                     ASSERT_TRUE(WriteFileAtomic(stand.cachedPath(1), "an older B").ok());
                 },
                 {"B>C"}},
        NextCase{
            "B passed by", [](RunStand&, TbxDownload& b) { b.iState = IState::isSkip; }, {"A>C"}}),
    RowNames([](const NextCase& c) { return c.name; }));

} // namespace
