#pragma once

#include "base/CancelToken.h"
#include "base/Clock.h"
#include "base/Fwd.h"
#include "base/Result.h"
#include "engine/download/DownloadedFile.h"
#include "engine/download/FreeSpaceWatch.h"
#include "engine/http/HttpClient.h"
#include "engine/http/RateLimiter.h"
#include "engine/worker/JobRun.h"
#include "engine/worker/RunResult.h"
#include "engine/worker/RunWorker.h"
#include "engine/worker/WorkerProgress.h"
#include "model/Folders.h"
#include "model/Fwd.h"
#include "model/JobTable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelorin::engine {

class RangedDownload;
struct RangedFetch;

// What the installation run works with: the window's folders and modes,
// copied when a run starts (a run start moves the cache folder), and the
// run itself.
struct RunEnvironment {
    const model::Folders* folders = nullptr;
    const model::Switches* switches = nullptr; // CreateOffline: packaging mode
    const bool* offlineMode = nullptr;
    JobRun* run = nullptr;
};

// The worker thread of the installation run. A run is handed over whole
// (its jobs, its cancel token and where its result goes); the worker carries
// it out on jobs of its own, which no other thread writes, and hands the
// result to the callback, from its own thread, once. In between the window
// reads the figures in one go (progress()).
class TbxDLThread final : public RunWorker {
  public:
    // A run of the caller's own instead of the installation run, for tests;
    // it runs on the worker thread.
    using Runner = std::function<void(TbxDLThread&)>;
    using RunDone = std::function<void(RunResult)>;

    TbxDLThread(base::Log& log, HttpClientSettings http,
                const base::Clock& clock = base::SystemClock());
    ~TbxDLThread(); // stops and joins the thread
    TbxDLThread(const TbxDLThread&) = delete;
    TbxDLThread& operator=(const TbxDLThread&) = delete;

    void start();
    // Sets StopWorker and waits for the thread to end (a run in progress is
    // cancelled first; its result is not delivered).
    void stop();
    // Sets StopWorker without waiting: the thread ends at its next pass.
    void requestStop();
    [[nodiscard]] bool running() const { return thread_.joinable(); }

    // Starts the installation run on jobs (copied from the window's table);
    // cancel ends it early. done receives the result on the worker thread.
    // False (and nothing happens) while a run is still going on.
    bool startRun(std::vector<model::TbxDownload> jobs, base::CancelToken cancel, RunDone done);
    // A run was started and its result has not been handed over yet.
    [[nodiscard]] bool runActive() const { return runActive_.load(); }

    void setRunner(Runner runner) { runner_ = std::move(runner); }
    // What the installation run works with; without it a run ends at once.
    void setRunEnvironment(RunEnvironment environment) { run_ = environment; }
    // The pauses before each new request of a package download that failed
    // for a passing reason (DefaultRetryPauses unless set); their number is
    // the number of retries. Set while no run is active.
    void setRetryPauses(std::vector<std::chrono::milliseconds> pauses) {
        retryPauses_ = std::move(pauses);
    }

    // How package downloads watch the free space of the cache folder
    // (statvfs every few MB unless set). Set while no run is active.
    void setFreeSpaceRule(FreeSpaceRule rule) { freeSpace_ = std::move(rule); }

    // Connections a package download opens to one server at once. Set while
    // no run is active.
    void setConnectionsPerHost(int connections) { connectionsPerHost_ = connections; }
    // Bytes per second the run's downloads may take together; 0: no cap.
    void setDownloadRate(std::int64_t bytesPerSecond) { downloadRate_->setRate(bytesPerSecond); }

    // The run's cancel token, or the worker being stopped.
    [[nodiscard]] bool cancelRequested() const override {
        return cancel_.cancelled() || StopWorker.load();
    }

    [[nodiscard]] WorkerProgress progress() const;
    // Connect starts afresh: no bytes counted.
    void resetForConnect();
    // Start Installation: the bytes of the request before it do not count.
    void zeroCurrentBytes();

    // The run's own job table (worker thread, during a run).
    [[nodiscard]] model::JobTable& jobs() override { return runJobs_; }

    [[nodiscard]] std::string LastAction() const;
    void setLastAction(const std::string& text) override; // cut to 255 characters
    // During a run (the worker and the thread unpacking packages):
    // Errors := Errors + CR LF + text.
    void AddError(const std::string& text) override;

    // Worker thread only: the per-block progress bookkeeping of every request.
    // A request that resumes a file after resumedBytes announces only the
    // rest as its length; the percentage still measures the whole file.
    bool onBlock(std::int64_t contentLength, std::int64_t received, std::int64_t resumedBytes = 0);
    [[nodiscard]] base::Log& log() override { return log_; }

    // The run's downloads (worker thread, during a run; TbxDLThreadDownloads.cpp).
    void runAt(std::size_t slot) override;
    void downloadStarting(std::size_t slot, const model::TbxDownload& job) override;
    [[nodiscard]] std::optional<base::Result<DownloadedFile>>
    fetchFromSources(const model::TbxDownload& job, const std::string& partPath) override;
    void expectFromSources(const model::TbxDownload& job, const std::string& partPath) override;
    [[nodiscard]] std::optional<base::Result<DownloadedFile>>
    fetchSpan(const model::TbxDownload& job, const std::string& partPath, ByteRange span,
              std::optional<std::size_t> only) override;
    [[nodiscard]] base::Result<DownloadedFile>
    fetchWhole(const model::TbxDownload& job, const std::string& partPath, bool checked) override;
    [[nodiscard]] base::Result<std::string> fetchBytes(const DownloadSource& where,
                                                       std::int64_t first, std::int64_t last,
                                                       std::size_t maxBytes) override;
    [[nodiscard]] double downloadMinutes() const override;
    void downloadEnded(std::int64_t storedBytes) override;
    void connectionLost() override { connectionLost_ = true; }

  private:
    struct Order {
        std::vector<model::TbxDownload> jobs;
        base::CancelToken cancel;
        RunDone done;
    };
    void body();
    [[nodiscard]] RunResult carryOut(Order& order);
    bool pauseUnlessCancelled(std::chrono::milliseconds pause);
    void countArrivedBytes();
    [[nodiscard]] RangedDownload& ranged(); // made at the first ranged download
    // What a ranged download brought: the file, or nothing when it is to
    // be fetched whole.
    [[nodiscard]] std::optional<base::Result<DownloadedFile>>
    rangedEnded(base::Result<RangedFetch> fetched);
    // Changes the figures the window reads, under their lock.
    template <class F> void figures(F&& change) {
        std::lock_guard lock(progressMutex_);
        change(progress_);
    }

    base::Log& log_;
    HttpClientSettings httpSettings_;
    const base::Clock& clock_;
    Runner runner_;
    RunEnvironment run_;
    // Set by the window's thread while no run is active, read by the run
    // (startRun's hand-over under wakeMutex_ orders the two).
    std::vector<std::chrono::milliseconds> retryPauses_;
    FreeSpaceRule freeSpace_; // likewise
    std::atomic<int> connectionsPerHost_{2};
    // Shared by every transfer of the worker's settings (httpSettings_).
    std::shared_ptr<RateLimiter> downloadRate_ = std::make_shared<RateLimiter>();

    // The run being carried out: worker thread only, from the hand-over
    // under wakeMutex_ to the result.
    RunInputs inputs_;
    bool connectionLost_ = false; // the run's, on the worker thread only
    base::CancelToken cancel_;
    model::JobTable runJobs_;
    std::unique_ptr<RangedDownload> ranged_; // made at the first ranged download
    HttpClient* http_ = nullptr;             // lives on the worker thread's stack
    std::int64_t dldStart_ = 0, dldEnd_ = 0; // clock of the download in progress
    std::int64_t dldCurrent_ = 0;            // bytes of its request so far
    std::int64_t dldSize_ = 0;               // its job's Size, kB

    std::thread thread_;
    std::atomic<bool> StopWorker{false};
    std::atomic<bool> runActive_{false};
    std::mutex wakeMutex_; // guards order_
    std::condition_variable wake_;
    std::optional<Order> order_;

    // Everything the window reads during a run, written under this lock.
    mutable std::mutex progressMutex_;
    WorkerProgress progress_;
    std::int64_t retryUntilMs_ = 0; // under progressMutex_

    std::mutex errorsMutex_; // the worker and the unpacking thread both add
    std::string Errors;      // the run's error text, handed over in its result
};

} // namespace pelorin::engine
