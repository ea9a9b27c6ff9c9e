#pragma once

#include "app/library/LibraryMove.h"
#include "base/CancelToken.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pelorin::base {
class EventLoop;
}

namespace pelorin::app {

// A library move for a window: the copy, its verification and the removal
// of the old folder run on a thread of their own, the records are written
// on the loop's thread between them, and the end is handed back there.
class LibraryMoveRun final {
  public:
    LibraryMoveRun(base::EventLoop& loop, LibraryMove& move);
    // Cancels and waits for the thread.
    ~LibraryMoveRun();
    LibraryMoveRun(const LibraryMoveRun&) = delete;
    LibraryMoveRun& operator=(const LibraryMoveRun&) = delete;

    // Checks the folder, measures the library on the thread, then checks the
    // room, records the move and starts the copy. done gets the end
    // (Cancelled after cancel, a Disk failure for want of room) on the loop's
    // thread. A folder that will not do is refused at once, and done is not
    // called.
    [[nodiscard]] base::Status start(const std::string& to, std::function<void(base::Status)> done);
    // Stops the copy or its verification; once the records have switched,
    // the move finishes.
    void cancel() { cancel_.cancel(); }

    // For a timer that draws; any thread.
    struct Figures {
        LibraryMovePhase phase = LibraryMovePhase::Measuring;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    [[nodiscard]] Figures figures() const;
    [[nodiscard]] bool running() const { return running_; }

  private:
    void onThread(std::function<base::Status()> work, std::function<void(base::Status)> then);
    void startCopy();
    void copied(base::Status copy);
    void finish(base::Status end);

    base::EventLoop& loop_;
    LibraryMove& move_;
    base::CancelToken cancel_;
    LibraryMovePlan plan_;
    std::function<void(base::Status)> done_;
    bool running_ = false; // the loop's thread only
    std::thread thread_;
    // Written by the thread, read by figures().
    std::atomic<int> phase_{0};
    std::atomic<std::uint64_t> bytesDone_{0};
    std::atomic<std::uint64_t> bytesTotal_{0};
    // Tasks posted by the thread find out here whether this still exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelorin::app
