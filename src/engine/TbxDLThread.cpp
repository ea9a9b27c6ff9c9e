/*
 * Runs jobs on a worker thread that is steered through a single command value. runJobs() sets the
 * inputs and posts the command, body() takes it up and stores cmdRunDone at the end, and runSeen()
 * sets it back to idle. Meanwhile other threads can read the progress from atomics and from texts
 * behind a mutex. A cancel is just a flag, which onBlock() and pauseUnlessCancelled() pass on to
 * the work in progress.
 */
#include "engine/TbxDLThread.h"

#include "base/Log.h"
#include "base/Switches.h"
#include "base/TextUtil.h"
#include "engine/PackageTransfer.h"
#include "engine/RangedDownload.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace pelorin::engine {

using namespace std::chrono_literals;

TbxDLThread::TbxDLThread(base::Log& log, HttpClientSettings http, const base::Clock& clock)
    : log_(log), httpSettings_(std::move(http)), clock_(clock), retryPauses_(DefaultRetryPauses()) {
}

// The thread uses this object's members, so it must have ended before they are destroyed.
TbxDLThread::~TbxDLThread() {
    stop();
}

void TbxDLThread::start() {
    // Cleared before the thread exists; a flag left by an earlier stop() would end the new loop at
    // once.
    StopWorker.store(false);
    finished_.store(false);
    thread_ = std::thread([this] { body(); });
}

// Returns without waiting for the thread; stop() does the same and then joins it.
void TbxDLThread::requestStop() {
    StopWorker.store(true);
    wake_.notify_all();
}

void TbxDLThread::stop() {
    StopWorker.store(true);
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TbxDLThread::post(std::int32_t code) {
    {
        std::lock_guard lock(wakeMutex_);
        dldCommand.store(code, std::memory_order_release);
    }
    wake_.notify_all();
}

void TbxDLThread::cancel() {
    {
        // Under the lock, so a pause that has just looked at the flag cannot
        // miss the wake-up and sleep on.
        std::lock_guard lock(wakeMutex_);
        dldCancel.store(true);
    }
    wake_.notify_all();
}

// True if the whole pause went by, false if a cancel came during it or was already set.
bool TbxDLThread::pauseUnlessCancelled(std::chrono::milliseconds pause) {
    std::unique_lock lock(wakeMutex_);
    return !wake_.wait_for(lock, pause, [this] { return dldCancel.load(); });
}

void TbxDLThread::runJobs() {
    // A cancel of an earlier request or run is no cancel of this one.
    dldCancel.store(false);
    if (run_.folders)
        inputs_.folders = *run_.folders;
    inputs_.packaging = run_.switches && run_.switches->CreateOffline;
    inputs_.offline = run_.offlineMode && *run_.offlineMode;
    // Posted last, since the worker may begin as soon as it sees the command and needs the inputs
    // in place.
    post(cmdRunJobs);
}

void TbxDLThread::runSeen() {
    post(cmdIdle);
}

// The values are read one after another while the worker goes on, so they may stem from slightly
// different moments.
WorkerProgress TbxDLThread::progress() const {
    WorkerProgress p;
    p.active = dldActive.load();
    p.max = dldMax.load();
    p.completion = dldCompletion.load();
    p.speed = dldSpeed.load();
    p.name = dldName();
    p.lastAction = LastAction();
    p.currentBytes = CurrentBytes.load();
    p.completedBytes = CompletedBytes.load();
    p.runSlot = runSlot_.load();
    p.fileBytes = fileBytes_.load();
    p.finishedBytes = finishedBytes_.load();
    // 0 means that no retry is waiting. A time already past gives 0, not a negative wait.
    if (const std::int64_t until = retryUntilMs_.load(); until > 0)
        p.retryInMs = std::max<std::int64_t>(until - clock_.nowMs(), 0);
    p.resumingFrom = resumingFrom_.load();
    return p;
}

void TbxDLThread::resetForConnect() {
    CompletedBytes = 0;
    followRedirects_.store(true);
    Downloads.Reset();
}

std::string TbxDLThread::LastAction() const {
    std::lock_guard lock(textMutex_);
    return lastAction_;
}

void TbxDLThread::setLastAction(const std::string& text) {
    std::lock_guard lock(textMutex_);
    lastAction_ = base::Cut(text);
}

std::string TbxDLThread::dldName() const {
    std::lock_guard lock(textMutex_);
    return dldName_;
}

void TbxDLThread::setDldName(const std::string& text) {
    std::lock_guard lock(textMutex_);
    dldName_ = text;
}

void TbxDLThread::body() {
    HttpClient client(httpSettings_);
    // The client lives on this thread's stack, so http_ is set only while body() runs.
    http_ = &client;
    dldMax = 0;
    dldCurrent = 0;
    while (!StopWorker.load()) {
        std::int32_t code = command();
        try {
            switch (code) {
            case cmdRunJobs:
                if (runner_)
                    runner_(*this);
                else if (run_.run)
                    cmdRunJobsRun();
                finish(cmdRunDone);
                break;
            default: {
                std::unique_lock lock(wakeMutex_);
                // cmdRunDone stays until runSeen() and counts as idle here; otherwise the loop
                // would spin until then.
                wake_.wait_for(lock, 10ms, [this] {
                    std::int32_t c = command();
                    return StopWorker.load() || (c != cmdIdle && c != cmdRunDone);
                });
                continue;
            }
            }
        } catch (const std::exception& e) {
            log_.WriteLog("DLD ERROR CMD=" + std::to_string(code) + ": " + e.what() + " @ " +
                          LastAction());
            // A run that threw must be marked as done too, or whoever waits for its end would go
            // on waiting.
            finish(code == cmdRunJobs ? cmdRunDone : cmdIdle);
        }
        if (code == cmdRunJobs)
            std::this_thread::sleep_for(10ms);
    }
    http_ = nullptr;
    finished_.store(true);
    wake_.notify_all();
}

void TbxDLThread::cmdRunJobsRun() {
    {
        std::lock_guard lock(errorsMutex_);
        Errors.clear();
    }
    // dldCancel was cleared when the run was posted: a Cancel that came after
    // that, before this thread took the run up, must still stop it.
    runSlot_ = -1;
    finishedBytes_ = 0;
    fileBytes_ = 0;
    run_.run->run(*this, inputs_);
    ranged_.reset(); // its connections end with the run
}

void TbxDLThread::AddError(const std::string& text) {
    std::lock_guard lock(errorsMutex_);
    Errors += "\r\n" + text;
}

void TbxDLThread::finish(std::int32_t code) {
    {
        std::lock_guard lock(wakeMutex_);
        dldCommand.store(code, std::memory_order_release);
    }
    wake_.notify_all();
}

// Turns one block's counts into progress and returns false to stop the transfer after a cancel.
// With 200 bytes resumed, a content length of 800 and 300 received, the maximum is 1000 and the
// completion 50 percent.
bool TbxDLThread::onBlock(std::int64_t contentLength, std::int64_t received,
                          std::int64_t resumedBytes) {
    std::int64_t max = contentLength > 0 ? resumedBytes + contentLength : dldSize.load() * 1000;
    dldMax = max;
    // Nothing counted yet means this is the first block, so the clock for the speed starts here.
    if (dldCurrent.load() == 0) {
        dldCompletion = 0;
        CurrentBytes = 0;
        dldStart = clock_.nowMs();
    }
    dldCurrent = received;
    std::int64_t elapsed = clock_.nowMs() - dldStart.load();
    // Bytes per millisecond, the same as kB per second: 3,000,000 bytes in 1500 ms give 2000.
    // Resumed bytes are left out, as they took no time now.
    if (elapsed > 0)
        dldSpeed = static_cast<std::int32_t>(std::llround(double(received) / double(elapsed)));
    if (max > 0)
        dldCompletion = static_cast<float>(double(resumedBytes + received) * 100.0 / double(max));
    CurrentBytes = received;
    return !dldCancel.load();
}

} // namespace pelorin::engine
