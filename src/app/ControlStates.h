#pragma once

#include "app/Phase.h"

namespace pelorin::app {

// What besides the phase decides a control: a Start needs a job to run, an
// Uninstall something installed, and so on.
struct ControlContext {
    bool runnableJob = false;        // the job table has a job to run
    bool uninstallAvailable = false; // not a new installation
    bool connectAvailable = true;    // false while the server says it is down
    bool keyBoxEditable = true;      // offline the key comes from the package
    bool packaging = false;          // CreateOffline
    bool offline = false;            // OfflineMode
};

// The enabled and visible state of every control of the main window, drawn
// from the phase table: a control is enabled exactly when the table takes
// its action now (and the context allows it).
struct ControlStates {
    bool connect = false, connectGlow = false;
    bool install = false, installGlow = false;
    bool cancel = false;
    bool options = false;
    bool uninstall = false;
    bool techSupport = false;
    bool keyBox = false;
    bool rowSelectors = false;
    bool skipAll = false, repairAll = false, reinstallAll = false;
    bool skipAllVisible = false, repairAllVisible = false, reinstallAllVisible = false;
    bool busyPointer = false;

    friend bool operator==(const ControlStates&, const ControlStates&) = default;
};

[[nodiscard]] ControlStates ControlsFor(Phase phase, const ControlContext& context);

// Whether the table and the context together let the action's control be used.
[[nodiscard]] bool ActionUsable(Phase phase, UserAction action, const ControlContext& context);

} // namespace pelorin::app
