#pragma once

#include <array>
#include <string_view>

namespace pelorin::app {

// Where the program stands as a whole. Every user action is judged against
// this one value (PhaseStep), and every control's state is drawn from it.
enum class Phase {
    Starting,             // the window is being created
    StartupChecks,        // the online checks after the window was shown
    SelfUpdate,           // the manager downloads and places its own update
    NotConnected,         // no Connect has gone through (or the options changed)
    Connecting,           // Connect is going on
    Connected,            // rows and jobs of a Connect that went through
    PreparingRun,         // Start Installation: disk check, licence fetch, licence dialog
    Running,              // the installation run is going on
    Cancelling,           // the run was asked to stop and is unwinding
    RunOver,              // a run ended: a new Connect is needed before the next
    Uninstalling,         // the uninstall's prompts and removal
    WritingSupportBundle, // Email Tech Support
    Closing,              // the window is going
};
inline constexpr int PhaseCount = static_cast<int>(Phase::Closing) + 1;

// What the user can do on the window.
enum class UserAction {
    Connect,
    Cancel,
    StartInstallation,
    InstallOptions,
    Uninstall,
    EmailTechSupport,
    RowSelector,
    SkipAll,
    RepairAll,
    ReinstallAll,
    KeyBox,
    CloseWindow,
};
inline constexpr int UserActionCount = static_cast<int>(UserAction::CloseWindow) + 1;

// What the program itself reports: a step or the run has come to an end.
enum class PhaseEvent {
    Created,          // the window exists; the command line goes on from here
    ChecksStarted,    // the window was shown
    UpdateStarted,    // the user accepted the manager's update
    ChecksDone,       // the start-up checks are through
    ConnectStarted,   // a Connect the program starts itself (options, EMBED)
    ConnectSucceeded, // rows and jobs are there
    ConnectFailed,    // it ended with an error: the rows stay, unusable
    ConnectUndone,    // cancelled, or it never began (no key): back to before
    OptionsChanged,   // confirmed new options: the last Connect is thrown away
    RunStarted,       // the run has its jobs
    RunNotStarted,    // a check, the licence or Cancel stopped it before it began
    RunEnded,         // the run's result has been handled
    StepUndone,       // the support bundle, or an uninstall the user declined
    Closed,           // the window goes whatever the phase (after the uninstall)
};

// A user action in a phase: whether it is taken, and the phase it leads to.
struct PhaseStep {
    bool taken = false;
    Phase next = Phase::Starting;
};

// The table: every (phase, action) pair. A refused action changes nothing.
[[nodiscard]] PhaseStep StepOf(Phase phase, UserAction action);
// The phase an event leads to; `before` is where a step that is undone
// returns to. Closing stays Closing.
[[nodiscard]] Phase PhaseAfter(Phase phase, PhaseEvent event, Phase before);

// While the program waits for something the user cannot hurry, the pointer
// says so.
[[nodiscard]] bool ShowsBusyPointer(Phase phase);

[[nodiscard]] std::string_view PhaseName(Phase phase);
[[nodiscard]] std::string_view UserActionName(UserAction action);

// The phase value and where an undone step returns to. Main thread only.
class ProgramPhase final {
  public:
    [[nodiscard]] Phase phase() const { return phase_; }
    // Whether the table takes the action now; if it does, the phase moves on.
    bool take(UserAction action);
    [[nodiscard]] bool allows(UserAction action) const { return StepOf(phase_, action).taken; }
    void on(PhaseEvent event);

  private:
    Phase phase_ = Phase::Starting;
    Phase before_ = Phase::NotConnected;
};

} // namespace pelorin::app
