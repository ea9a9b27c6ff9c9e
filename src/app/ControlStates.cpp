#include "app/ControlStates.h"

namespace pelorin::app {

bool ActionUsable(Phase phase, UserAction action, const ControlContext& context) {
    if (!StepOf(phase, action).taken)
        return false;
    switch (action) {
    case UserAction::Connect:
        return context.connectAvailable;
    case UserAction::StartInstallation:
        return context.runnableJob;
    case UserAction::Uninstall:
        return context.uninstallAvailable;
    case UserAction::KeyBox:
        return context.keyBoxEditable;
    case UserAction::SkipAll:
    case UserAction::RepairAll:
        return !context.packaging;
    case UserAction::ReinstallAll:
        return !context.packaging && !context.offline;
    default:
        return true;
    }
}

ControlStates ControlsFor(Phase phase, const ControlContext& context) {
    auto usable = [&](UserAction action) { return ActionUsable(phase, action, context); };
    ControlStates c;
    c.connect = usable(UserAction::Connect);
    // The glow points at the next step: Connect while it can be used, Start
    // from the moment it can be used until the run is over.
    c.connectGlow = c.connect;
    c.install = usable(UserAction::StartInstallation);
    c.installGlow = c.install || phase == Phase::PreparingRun || phase == Phase::Running ||
                    phase == Phase::Cancelling;
    c.cancel = usable(UserAction::Cancel);
    c.options = usable(UserAction::InstallOptions);
    c.uninstall = usable(UserAction::Uninstall);
    c.techSupport = usable(UserAction::EmailTechSupport);
    c.keyBox = usable(UserAction::KeyBox);
    c.rowSelectors = usable(UserAction::RowSelector);
    c.skipAll = usable(UserAction::SkipAll);
    c.repairAll = usable(UserAction::RepairAll);
    c.reinstallAll = usable(UserAction::ReinstallAll);
    // The bulk buttons belong to the rows of a Connect that went through,
    // until the run starts; packaging shows its label instead.
    const bool bulkShown =
        (phase == Phase::Connected || phase == Phase::PreparingRun) && !context.packaging;
    c.skipAllVisible = c.repairAllVisible = bulkShown;
    c.reinstallAllVisible = bulkShown && !context.offline;
    c.busyPointer = ShowsBusyPointer(phase);
    return c;
}

} // namespace pelorin::app
