#pragma once

#include "base/Clock.h"
#include "base/Folders.h"
#include "base/Result.h"
#include "engine/DownloadedFile.h"
#include "engine/HttpClient.h"
#include "engine/JobRun.h"
#include "engine/RequestPool.h"
#include "engine/RunWorker.h"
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

namespace pelorin::base {
class Log;
struct Switches;
} // namespace pelorin::base

namespace pelorin::engine {

class RangedDownload;

// Command codes of the worker's command cell.
constexpr std::int32_t cmdIdle = 0;
constexpr std::int32_t cmdRunJobs = 3;
constexpr std::int32_t cmdRunDone = -1;

// What the main window's timer shows of the worker, read in one go.
struct WorkerProgress {
    bool active = false;    // dldActive: a download is in progress
    std::int64_t max = 0;   // dldMax: expected bytes of that download
    float completion = 0;   // dldCompletion: percent received
    std::int32_t speed = 0; // dldSpeed: bytes per millisecond (kB/s)
    std::string name;       // dldName: product name of the job downloading
    std::string lastAction; // LastAction
    std::int64_t currentBytes = 0;
    std::int64_t completedBytes = 0;
    // The installation run as a whole (see RunFigures).
    std::int32_t runSlot = -1;      // slot of the job the run is at; -1 before the first
    std::int64_t fileBytes = 0;     // bytes of that job's package file so far, resumed ones too
    std::int64_t finishedBytes = 0; // bytes of the package files the run has downloaded
    std::int64_t retryInMs = 0;     // > 0: a failed request is made again after this pause
    std::int64_t resumingFrom = 0;  // > 0: a request continues the file from this byte
};

// What the installation run works with: the window's folders and modes,
// copied when a run is posted (a run start moves the cache folder), and the
// run itself.
struct RunEnvironment {
    const base::Folders* folders = nullptr;
    const base::Switches* switches = nullptr; // CreateOffline: packaging mode
    const bool* offlineMode = nullptr;
    JobRun* run = nullptr;
};

// The worker thread of the installation run. The run is posted through the
// command cell dldCommand (release); the worker carries it out, then sets
// the cell to cmdRunDone (release), and the window's timer hands it back.
// Each side reads the other's fields only after it has seen the cell change
// (acquire). The requests of the window's steps go through the RequestPool.
class TbxDLThread final : public RunWorker {
  public:
    // A run (code 3) of the caller's own instead of the installation run,
    // for tests; it runs on the worker thread.
    using Runner = std::function<void(TbxDLThread&)>;

    TbxDLThread(base::Log& log, HttpClientSettings http,
                const base::Clock& clock = base::SystemClock());
    ~TbxDLThread(); // stops and joins the thread
    TbxDLThread(const TbxDLThread&) = delete;
    TbxDLThread& operator=(const TbxDLThread&) = delete;

    void start();
    // Sets StopWorker and waits for the thread to end (it ends between commands).
    void stop();
    // Sets StopWorker without waiting: the thread ends at its next pass.
    void requestStop();
    [[nodiscard]] bool running() const { return thread_.joinable(); }

    // The installation run: posted, then watched through command() and
    // progress() until the cell reads cmdRunDone; runSeen() hands the cell
    // back (the main window's part of the hand-over).
    void runJobs();
    void runSeen();
    [[nodiscard]] std::int32_t command() const {
        return dldCommand.load(std::memory_order_acquire);
    }
    void setRunner(Runner runner) { runner_ = std::move(runner); }
    // What the installation run works with; without it a posted run ends at once.
    void setRunEnvironment(RunEnvironment environment) { run_ = environment; }
    // The pauses before each new request of a package download that failed
    // for a passing reason (DefaultRetryPauses unless set); their number is
    // the number of retries. Set while no run is active.
    void setRetryPauses(std::vector<std::chrono::milliseconds> pauses) {
        retryPauses_ = std::move(pauses);
    }

    // Connections a package download opens to one server at once. Set while
    // no run is active.
    void setConnectionsPerHost(int connections) { connectionsPerHost_ = connections; }

    // Asks the download in progress (or the run) to stop; also ends a pause
    // before a retry at once.
    void cancel();
    [[nodiscard]] bool cancelRequested() const override { return dldCancel.load(); }

    [[nodiscard]] WorkerProgress progress() const;
    // Connect starts afresh: no bytes counted, redirects followed, jobs reset.
    void resetForConnect();
    // Start Installation: the bytes of the request before it do not count.
    void zeroCurrentBytes() { CurrentBytes.store(0); }

    // The job table: filled by Connect and the row actions while no run is
    // active, worked through by the run (see JobTable for the codes).
    [[nodiscard]] model::JobTable& jobs() override { return Downloads; }
    [[nodiscard]] const model::JobTable& jobs() const { return Downloads; }

    // Texts the main thread reads while the worker runs: under one lock.
    [[nodiscard]] std::string LastAction() const;
    void setLastAction(const std::string& text) override; // cut to 255 characters
    // During a run (the worker and the thread unpacking packages):
    // Errors := Errors + CR LF + text.
    void AddError(const std::string& text) override;
    // The run's error text, read after the run has ended.
    [[nodiscard]] const std::string& errors() const { return Errors; }

    // Worker thread only: the per-block progress bookkeeping of every request.
    // A request that resumes a file after resumedBytes announces only the
    // rest as its length; the percentage still measures the whole file.
    bool onBlock(std::int64_t contentLength, std::int64_t received, std::int64_t resumedBytes = 0);
    [[nodiscard]] base::Log& log() override { return log_; }

    // The run's downloads (worker thread, during a run; WorkerDownload.cpp).
    void runAt(std::size_t slot) override;
    void downloadStarting(std::size_t slot, const model::TbxDownload& job) override;
    [[nodiscard]] std::optional<base::Result<DownloadedFile>>
    fetchFromSources(const model::TbxDownload& job, const std::string& partPath) override;
    [[nodiscard]] base::Result<DownloadedFile>
    fetchWhole(const model::TbxDownload& job, const std::string& partPath, bool checked) override;
    [[nodiscard]] double downloadMinutes() const override;
    void downloadEnded(std::int64_t storedBytes) override;

  private:
    void post(std::int32_t code);
    void body();
    void cmdRunJobsRun();
    bool pauseUnlessCancelled(std::chrono::milliseconds pause);
    void finish(std::int32_t code);
    void setDldName(const std::string& text);
    void countArrivedBytes();
    [[nodiscard]] std::string dldName() const;

    base::Log& log_;
    HttpClientSettings httpSettings_;
    const base::Clock& clock_;
    Runner runner_;
    RunEnvironment run_;
    RunInputs inputs_; // written by runJobs() before the post, read by the run
    // Written by the main thread while no run is active, read by the run:
    // the command cell orders the two.
    std::vector<std::chrono::milliseconds> retryPauses_;
    std::atomic<int> connectionsPerHost_{2};
    // The run's ranged downloads, made at the first one (worker thread only).
    std::unique_ptr<RangedDownload> ranged_;
    HttpClient* http_ = nullptr; // lives on the worker thread's stack
    std::atomic<bool> followRedirects_{false};
    std::thread thread_;
    std::atomic<bool> finished_{false}; // the thread body has returned
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    mutable std::mutex textMutex_; // guards lastAction_ and dldName_
    std::string lastAction_;
    std::string dldName_;

    // Parameters and results handed over by the command cell: written by the
    // side that owns the cell at that moment, read by the other only after
    // it has seen the cell change.
    std::string Errors;      // run's error text; read after the run has ended
    std::mutex errorsMutex_; // the worker and the unpacking thread both add

    model::JobTable Downloads;

    // Single values both threads touch.
    std::atomic<std::int32_t> dldCommand{cmdIdle};
    std::atomic<bool> dldCancel{false}; // main writes, worker reads
    std::atomic<bool> dldActive{false};
    std::atomic<std::int64_t> dldMax{0};
    std::atomic<std::int64_t> dldCurrent{0};
    std::atomic<std::int64_t> dldSize{0};
    std::atomic<std::int64_t> dldStart{0};
    std::atomic<std::int64_t> dldEnd{0};
    std::atomic<std::int32_t> dldSpeed{0};
    std::atomic<float> dldCompletion{0};
    std::atomic<std::int32_t> dldIndex{0};
    std::atomic<std::int64_t> CurrentBytes{0};
    std::atomic<std::int64_t> CompletedBytes{0};
    std::atomic<bool> StopWorker{false};
    // The run's position for the figures the user sees (WorkerProgress).
    std::atomic<std::int32_t> runSlot_{-1};
    std::atomic<std::int64_t> fileBytes_{0};
    std::atomic<std::int64_t> finishedBytes_{0};
    std::atomic<std::int64_t> retryUntilMs_{0};
    std::atomic<std::int64_t> resumingFrom_{0};
};

} // namespace pelorin::engine
