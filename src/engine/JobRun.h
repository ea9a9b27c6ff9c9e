#pragma once

#include "base/Folders.h"

namespace pelorin::engine {

class RunWorker;

// The window's values a run works from, copied when it is posted: the run
// never reads the window thread's state while that thread goes on.
struct RunInputs {
    base::Folders folders;
    bool packaging = false; // CreateOffline
    bool offline = false;   // OfflineMode
};

// What the worker does when a run is posted: walks the job table with the
// window's values copied at the post. The installation layer implements it.
class JobRun {
  public:
    virtual ~JobRun() = default;
    virtual void run(RunWorker& worker, const RunInputs& inputs) = 0;
};

} // namespace pelorin::engine
