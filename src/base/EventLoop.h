#pragma once

#include <functional>

namespace pelorin::base {

// The thread that owns the window (or the command line's main loop): where
// results of requests are handed back, so the core's steps only ever run
// there. The window implements it with its event loop; the command line and
// the tests with a QueueLoop.
class EventLoop {
  public:
    virtual ~EventLoop() = default;
    // Runs task on the loop's thread after what was posted before it. Safe
    // from any thread. A loop that has ended drops the task.
    virtual void post(std::function<void()> task) = 0;
};

} // namespace pelorin::base
