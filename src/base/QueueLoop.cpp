/*
 * Queues tasks from posting threads and runs them in posting order on the thread that calls
 * runUntil or runPending. Both go through runOne, which needs the lock held on entry and holds it
 * again on return.
 */
#include "base/QueueLoop.h"

namespace pelorin::base {

void QueueLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
}

bool QueueLoop::runOne(std::unique_lock<std::mutex>& lock) {
    if (tasks_.empty())
        return false;
    // The task leaves the queue before the lock is dropped, so a nested run call cannot start it
    // twice, and the task may itself post.
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
    return true;
}

bool QueueLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (runOne(lock)) {
        }
        lock.unlock();
        const bool finished = done();
        lock.lock();
        if (finished)
            return true;
        // Checked after the queue and done(), so even a zero timeout runs what is queued and asks
        // done() once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Short slices: done() may turn true without a post (a worker's flag).
        posted_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                        std::chrono::milliseconds(20)));
    }
}

void QueueLoop::runPending() {
    std::unique_lock lock(mutex_);
    while (runOne(lock)) {
    }
}

} // namespace pelorin::base
