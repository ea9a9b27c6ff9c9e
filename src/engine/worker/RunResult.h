#pragma once

#include "model/TbxDownload.h"

#include <string>
#include <vector>

namespace pelorin::engine {

// What the run placed beside the system folders for the elevated step at
// its end (the plug-in and application archives).
struct StagedForElevation {
    bool plugins = false;     // PluginArchiveStaged
    bool application = false; // APSArchiveStaged
};

// How an installation run ended, handed to the window's loop once: every
// job as the run left it, the run's error text, and what was staged.
struct RunResult {
    std::vector<model::TbxDownload> jobs;
    std::string errors; // CR LF before every entry; empty when nothing failed
    StagedForElevation staged;
    bool cancelled = false;
    // Every source of a package failed without a server answering: the run
    // stopped there and left the rest Pending for the next run.
    bool connectionLost = false;
};

} // namespace pelorin::engine
