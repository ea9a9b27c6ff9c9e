/*
 * Passes packages from the run's thread to an unpacking thread through a single slot, unpack_.
 * hand fills the slot and starts the holding back; loop runs the package outside the mutex, then
 * empties the slot and lets the held text out. One condition variable carries every signal, so
 * each waiter tests its own condition again. Without overlap there is no thread and hand unpacks
 * in its caller.
 */
#include "install/run/UnpackLane.h"

#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/worker/RunErrorText.h"
#include "engine/worker/RunWorker.h"

#include <exception>

namespace pelorin::install {

void UnpackLane::Report::setLastAction(const std::string& text) {
    lastAction_ = base::Cut(text);
    worker_.setLastAction(text);
}

UnpackLane::UnpackLane(engine::RunWorker& worker, bool overlap)
    : worker_(worker), runThread_(std::this_thread::get_id()) {
    if (overlap)
        thread_ = std::thread([this] { loop(); });
}

UnpackLane::~UnpackLane() {
    waitIdle();
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void UnpackLane::waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !unpack_; });
}

void UnpackLane::hand(Unpack unpack) {
    if (!thread_.joinable()) {
        // With no thread, an exception from unpack goes to the caller; the catch in loop is not
        // involved.
        Report report(worker_);
        unpack(report);
        return;
    }
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !unpack_; });
        unpack_ = std::move(unpack);
        // From now on the run's thread writes what follows this package.
        holding_ = true;
        worker_.log().hold(runThread_);
    }
    changed_.notify_all();
}

void UnpackLane::addError(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (holding_)
        heldErrors_.push_back(text);
    else
        worker_.AddError(text);
}

void UnpackLane::loop() {
    for (;;) {
        Unpack unpack;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return unpack_ || stopping_; });
            if (!unpack_)
                return;
            // Copied, not moved: the slot has to stay set during the unpacking, because hand and
            // waitIdle take an empty slot to mean idle.
            unpack = unpack_;
        }
        Report report(worker_);
        try {
            unpack(report);
        } catch (const std::exception& e) {
            // Unpacking reports its own failures; this is the last guard of
            // the thread, which must go on to the next package.
            worker_.log().WriteLog(engine::RunErrorText(
                base::Failure{base::ErrorCode::Other, e.what()}, report.lastAction()));
        }
        {
            std::lock_guard lock(mutex_);
            // Emptying the slot and releasing share one lock, so neither the next hand nor
            // addError can slip in before the held errors are written.
            unpack_ = nullptr;
            releaseHeld();
        }
        changed_.notify_all();
    }
}

void UnpackLane::releaseHeld() {
    holding_ = false;
    worker_.log().release();
    for (const std::string& text : heldErrors_)
        worker_.AddError(text);
    heldErrors_.clear();
}

} // namespace pelorin::install
