/*
 * Carries out installation runs one at a time on a worker thread. startRun leaves an order in a
 * single slot, body() takes it, and carryOut() resets the state, runs it and gathers the result
 * for the completion. The slot, the progress figures and the error text each have their own mutex,
 * so other threads can order, look and stop meanwhile.
 */
#include "engine/worker/TbxDLThread.h"

#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/download/PackageTransfer.h"
#include "engine/download/RangedDownload.h"
#include "engine/worker/RunErrorText.h"
#include "model/Switches.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace pelorin::engine {

using namespace std::chrono_literals;

TbxDLThread::TbxDLThread(base::Log& log, HttpClientSettings http, const base::Clock& clock)
    : log_(log), httpSettings_(std::move(http)), clock_(clock), retryPauses_(DefaultRetryPauses()) {
    // Set here because body() later builds its client from these settings.
    httpSettings_.rateLimiter = downloadRate_;
}

TbxDLThread::~TbxDLThread() {
    stop();
}

void TbxDLThread::start() {
    // Cleared before the thread exists, or a start after a stop would end at once.
    StopWorker.store(false);
    thread_ = std::thread([this] { body(); });
}

void TbxDLThread::requestStop() {
    {
        // Stored under the mutex although atomic: otherwise it could fall between a waiter's check
        // and its sleep, and the notify would be lost.
        std::lock_guard lock(wakeMutex_);
        StopWorker.store(true);
    }
    wake_.notify_all();
}

void TbxDLThread::stop() {
    // A run in progress ends at its next look at the cancel, which also
    // asks StopWorker; nobody waits for its result any more.
    requestStop();
    if (thread_.joinable())
        thread_.join();
}

bool TbxDLThread::startRun(std::vector<model::TbxDownload> jobs, base::CancelToken cancel,
                           RunDone done) {
    // The exchange lets one of two simultaneous callers through; the other's order is dropped and
    // its completion is not called.
    if (runActive_.exchange(true))
        return false;
    {
        std::lock_guard lock(wakeMutex_);
        if (run_.folders)
            inputs_.folders = *run_.folders;
        inputs_.packaging = run_.switches && run_.switches->CreateOffline;
        inputs_.offline = run_.offlineMode && *run_.offlineMode;
        // Without switches packages are kept, while packaging and offline default to off.
        inputs_.keepPackages = !run_.switches || run_.switches->KeepPackages;
        order_ = Order{std::move(jobs), std::move(cancel), std::move(done)};
    }
    wake_.notify_all();
    return true;
}

bool TbxDLThread::pauseUnlessCancelled(std::chrono::milliseconds pause) {
    // The cancel token has no way to wake a sleeper, so the pause looks at
    // it every few milliseconds: a Cancel ends the pause within that time.
    const auto until = std::chrono::steady_clock::now() + pause;
    std::unique_lock lock(wakeMutex_);
    // Cancel and stop are checked before the time, so they win even when the pause has just run
    // out. A pause of 50 ms is waited as about 20, 20 and 10.
    while (!cancel_.cancelled() && !StopWorker.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, 20ms));
    }
    return false;
}

WorkerProgress TbxDLThread::progress() const {
    std::lock_guard lock(progressMutex_);
    WorkerProgress p = progress_;
    // Only the codes, which the run stores atomically.
    p.dStates.reserve(model::JobTable::SlotCount);
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount; ++slot)
        p.dStates.push_back(runJobs_[slot].dState);
    // The deadline is a clock time: 10000 seen at 7500 gives 2500, and once passed gives 0, not a
    // negative wait.
    if (retryUntilMs_ > 0)
        p.retryInMs = std::max<std::int64_t>(retryUntilMs_ - clock_.nowMs(), 0);
    return p;
}

void TbxDLThread::resetForConnect() {
    figures([](WorkerProgress& p) { p.completedBytes = 0; });
}

void TbxDLThread::zeroCurrentBytes() {
    figures([](WorkerProgress& p) { p.currentBytes = 0; });
}

std::string TbxDLThread::LastAction() const {
    std::lock_guard lock(progressMutex_);
    return progress_.lastAction;
}

void TbxDLThread::setLastAction(const std::string& text) {
    figures([&](WorkerProgress& p) { p.lastAction = base::Cut(text); });
}

void TbxDLThread::body() {
    HttpClient client(httpSettings_);
    // The client lives on this thread's stack, so the pointer is valid only until the loop ends
    // and is nulled there.
    http_ = &client;
    while (true) {
        std::optional<Order> order;
        {
            std::unique_lock lock(wakeMutex_);
            wake_.wait(lock, [this] { return StopWorker.load() || order_.has_value(); });
            // Stop goes before a waiting order, which is then left without its completion being
            // called.
            if (StopWorker.load())
                break;
            order = std::move(order_);
            // A moved-from optional still has a value; without the reset the next wait would
            // return at once.
            order_.reset();
        }
        RunResult result = carryOut(*order);
        // Cleared before the completion, so that it can already start the next run.
        runActive_.store(false);
        if (!StopWorker.load() && order->done)
            order->done(std::move(result));
    }
    http_ = nullptr;
}

RunResult TbxDLThread::carryOut(Order& order) {
    {
        std::lock_guard lock(errorsMutex_);
        Errors.clear();
    }
    cancel_ = order.cancel;
    connectionLost_ = false;
    // Zero makes the next onBlock() count as a first block and restart the timing.
    dldCurrent_ = 0;
    {
        std::lock_guard lock(progressMutex_);
        runJobs_.restoreSlots(order.jobs);
        progress_.runSlot = -1;
        progress_.finishedBytes = 0;
        progress_.fileBytes = 0;
        progress_.max = 0;
    }
    RunResult result;
    try {
        // A set runner_ takes the place of the job run and leaves result.staged empty.
        if (runner_)
            runner_(*this);
        else if (run_.run)
            result.staged = run_.run->run(*this, inputs_);
    } catch (const std::exception& e) {
        // The run's own guards log and go on; this is what none of them caught.
        log_.WriteLog(DownloadErrorText(
            DownloadCommand::Run, base::Failure{base::ErrorCode::Other, e.what()}, LastAction()));
    }
    ranged_.reset(); // its connections end with the run
    // Reached after a caught exception too, so the jobs go back as far as the run got; that
    // exception is in the log, not in result.errors.
    result.jobs = runJobs_.copySlots();
    result.cancelled = cancel_.cancelled();
    result.connectionLost = connectionLost_;
    {
        std::lock_guard lock(errorsMutex_);
        result.errors = std::move(Errors);
        Errors.clear();
    }
    return result;
}

void TbxDLThread::AddError(const std::string& text) {
    std::lock_guard lock(errorsMutex_);
    Errors += "\r\n" + text;
}

bool TbxDLThread::onBlock(std::int64_t contentLength, std::int64_t received,
                          std::int64_t resumedBytes) {
    // The content length covers only what is still to come: 300 bytes resumed and 700 announced
    // make 1000. Without a length the size held in dldSize_ stands in.
    const std::int64_t max = contentLength > 0 ? resumedBytes + contentLength : dldSize_ * 1000;
    const bool first = dldCurrent_ == 0;
    if (first)
        dldStart_ = clock_.nowMs();
    dldCurrent_ = received;
    const std::int64_t elapsed = clock_.nowMs() - dldStart_;
    figures([&](WorkerProgress& p) {
        p.max = max;
        if (first)
            p.completion = 0;
        // Bytes per millisecond equal kB per second: 500000 bytes in 250 ms give 2000. Resumed
        // bytes do not count, and with no time elapsed the earlier speed stays.
        if (elapsed > 0)
            p.speed = static_cast<std::int32_t>(std::llround(double(received) / double(elapsed)));
        // With 300 resumed, 200 received and a max of 1000 this gives 50.
        if (max > 0)
            p.completion =
                static_cast<float>(double(resumedBytes + received) * 100.0 / double(max));
        p.currentBytes = received;
    });
    return !cancelRequested();
}

} // namespace pelorin::engine
