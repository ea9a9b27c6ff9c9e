#pragma once

#include "engine/HttpClient.h"
#include "engine/JobTable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class Log;

// Command codes of the worker's command cell.
constexpr std::int32_t cmdIdle = 0;
constexpr std::int32_t cmdFetchFile = 1;
constexpr std::int32_t cmdFetchText = 2;
constexpr std::int32_t cmdRunJobs = 3;
constexpr std::int32_t cmdProbe = 6;
constexpr std::int32_t cmdRunDone = -1;

// The one worker thread: every HTTP request and the installation run happen
// here. The main thread writes a command's parameters, then the code into
// dldCommand (release); the worker carries it out, writes the results, then
// clears the code (release). Each side reads the other's fields only after
// it has seen the cell change (acquire).
class TbxDLThread final {
  public:
    TbxDLThread(Log& log, HttpClientSettings http);
    ~TbxDLThread(); // stops and joins the thread
    TbxDLThread(const TbxDLThread&) = delete;
    TbxDLThread& operator=(const TbxDLThread&) = delete;

    void start();
    // Sets StopWorker and waits for the thread to end (it ends between commands).
    void stop();
    [[nodiscard]] bool running() const { return thread_.joinable(); }

    // Main thread: posts a command whose parameters are already written.
    void post(std::int32_t code);
    [[nodiscard]] std::int32_t command() const {
        return dldCommand.load(std::memory_order_acquire);
    }
    // Main thread: blocks until the cell reads cmdIdle, looking at least every
    // `look` but returning as soon as the worker is done. Returns at once when
    // the worker is not running.
    void waitIdle(std::chrono::milliseconds look = std::chrono::milliseconds(50));
    // Sets the cell back to idle after a run (the main window's part of the
    // run hand-over).
    void setIdle();

    // Redirect switch of the HTTP client; kept between commands.
    void setFollowRedirects(bool follow) { followRedirects_.store(follow); }

    // The run (code 3) is supplied by the installation engine; without it a
    // posted run ends at once.
    std::function<void(TbxDLThread&)> runJobs;

    // Texts the main thread reads while the worker runs: under one lock.
    [[nodiscard]] std::string LastAction() const;
    void setLastAction(const std::string& text); // cut to 255 characters
    [[nodiscard]] std::string dldName() const;
    void setDldName(const std::string& text);

    // Parameters and results handed over by the command cell: written by the
    // side that owns the cell at that moment, read by the other only after
    // it has seen the cell change.
    std::string dldURL;
    std::string dldStore;
    std::string dldResult;
    std::string LastError;
    std::string Errors; // run's error text; read after the run has ended

    // The job table: filled by Connect and the row actions while no run is
    // active, worked through by the run (see JobTable for the codes).
    JobTable Downloads;

    // Single values both threads touch.
    std::atomic<std::int32_t> dldCommand{cmdIdle};
    std::atomic<bool> dldOK{false};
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
    std::atomic<std::int32_t> LastHTTPStatus{0};
    std::atomic<std::int64_t> CurrentBytes{0};
    std::atomic<std::int64_t> CompletedBytes{0};
    std::atomic<bool> StopWorker{false};

    // Worker thread only: the client of the current thread, for the run.
    [[nodiscard]] HttpClient& http();
    // Worker thread only: the per-block progress bookkeeping of every request.
    bool onBlock(std::int64_t contentLength, std::int64_t received);
    Log& log() { return log_; }

  private:
    void body();
    void fetchFile();
    void fetchText();
    void probe();
    void finish(std::int32_t code);

    Log& log_;
    HttpClientSettings httpSettings_;
    HttpClient* http_ = nullptr; // lives on the worker thread's stack
    std::atomic<bool> followRedirects_{false};
    std::thread thread_;
    std::atomic<bool> finished_{false}; // the thread body has returned
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    mutable std::mutex textMutex_; // guards lastAction_ and dldName_
    std::string lastAction_;
    std::string dldName_;
};
