#pragma once

#include "engine/worker/RunResult.h"
#include "model/Folders.h"

namespace pelorin::engine {

class RunWorker;

// The window's values a run works from, copied when it starts: the run
// never reads the window thread's state while that thread goes on.
struct RunInputs {
    model::Folders folders;
    bool packaging = false; // CreateOffline
    bool offline = false;   // OfflineMode
    // Off: a package file goes from the cache once it is installed, and a
    // later repair downloads it again.
    bool keepPackages = true;
};

// What the worker does with a run it is given: walks the run's job table
// with the window's values copied at the start, and tells what it staged
// for the elevated step. The installation layer implements it.
class JobRun {
  public:
    virtual ~JobRun() = default;
    virtual StagedForElevation run(RunWorker& worker, const RunInputs& inputs) = 0;
};

} // namespace pelorin::engine
