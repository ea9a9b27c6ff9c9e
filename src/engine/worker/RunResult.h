#pragma once

#include "model/TbxDownload.h"

#include <string>
#include <vector>

namespace pelorin::engine {

// A bundle the run unpacked that only the elevated step may put in place.
struct StagedBundle {
    std::string name;    // "SQ5.aaxplugin"
    std::string source;  // where the run unpacked it (the cache folder)
    std::string package; // the job's dName

    bool operator==(const StagedBundle&) const = default;
};

// What the run placed beside the system folders for the elevated step at
// its end (the plug-in and application archives, the AAX packages' bundles).
struct StagedForElevation {
    bool plugins = false;          // PluginArchiveStaged
    bool application = false;      // APSArchiveStaged
    std::vector<StagedBundle> aax; // in the AAX archive, for the AAX folder

    [[nodiscard]] bool any() const { return plugins || application || !aax.empty(); }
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
