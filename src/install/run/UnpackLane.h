#pragma once

#include "engine/Fwd.h"
#include "engine/worker/RunReport.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelorin::install {

// Package installation on a thread of its own, so that the next package
// downloads while one unpacks. Packages are unpacked one at a time, in the
// order they are handed over. While one unpacks, the log lines and errors of
// the run's own thread (the next download's) are held back and written when
// it is done: the log and the run's error text read as if every package had
// been downloaded and unpacked in turn.
class UnpackLane final {
  public:
    // The worker's report, with the unpacking's own last action for the
    // texts of its errors: the worker's changes with the download going on
    // meanwhile.
    class Report final : public engine::RunReport {
      public:
        explicit Report(engine::RunReport& worker) : worker_(worker) {}
        void setLastAction(const std::string& text) override;
        void AddError(const std::string& text) override { worker_.AddError(text); }
        [[nodiscard]] const std::string& lastAction() const { return lastAction_; }

      private:
        engine::RunReport& worker_;
        std::string lastAction_;
    };
    using Unpack = std::function<void(Report& report)>;

    // Made on the run's thread. overlap false: every package is unpacked on
    // that thread when it is handed over, as in a run one step after another.
    UnpackLane(engine::RunWorker& worker, bool overlap);
    ~UnpackLane(); // waits for the package unpacking
    UnpackLane(const UnpackLane&) = delete;
    UnpackLane& operator=(const UnpackLane&) = delete;

    // Waits until the package before is unpacked.
    void waitIdle();
    // Unpacks after the package before; returns once it has started.
    void hand(Unpack unpack);
    // An error of the run's own thread: kept back while a package unpacks.
    void addError(const std::string& text);

  private:
    void loop();
    void releaseHeld(); // under mutex_

    engine::RunWorker& worker_;
    const std::thread::id runThread_;
    std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    Unpack unpack_; // set while a package waits or unpacks
    bool holding_ = false;
    bool stopping_ = false;
    std::vector<std::string> heldErrors_;
    std::thread thread_; // started last: it reads the fields above
};

} // namespace pelorin::install
