#pragma once

#include "model/Folders.h"
#include "model/Switches.h"

#include <string>
#include <vector>

namespace pelorin::app {

// The process-wide values of one manager run: set up by the start-up, read
// by Connect, the options and the run, changed only where the design says so
// (the options dialog changes switches and moves the library, which is the
// data folder, a run start moves the cache folder,
// the uninstall sets ShutdownDone). Main thread only.
struct ProcessState {
    model::Folders folders;
    model::Switches switches;
    bool OfflineMode = false;     // no Internet, installing from an offline package
    bool NewInstallation = false; // pelorin4.ini did not exist at start-up
    bool ShutdownDone = false;    // the uninstall has shut everything down
    std::string EID;              // account identifier of the last Connect
    std::string StatusOverride;   // replaces the status line while not empty
    // Offline mode: the "Offline" folders start-up found, in the order their
    // files are read (OfflinePackage.h).
    std::vector<std::string> offlinePackages;
};

} // namespace pelorin::app
