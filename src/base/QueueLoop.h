#pragma once

#include "base/EventLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace pelorin::base {

// An event loop without a window: posted tasks queue up and run when the
// owning thread calls run... (the command line's main loop, the tests).
class QueueLoop final : public EventLoop {
  public:
    void post(std::function<void()> task) override;

    // Runs posted tasks, waiting for more, until done() holds or timeout has
    // passed; whether done() holds at the end.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::hours(24));
    // Runs what is queued now (and what those tasks post), without waiting.
    void runPending();

  private:
    bool runOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace pelorin::base
