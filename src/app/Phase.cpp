/*
 * Decides which user actions are allowed and how the program moves between phases. StepOf and
 * PhaseAfter are pure tables, for user actions and for events; ProgramPhase holds the current
 * phase and applies them. It also remembers the phase to return to when a step is undone.
 */
#include "app/Phase.h"

namespace pelorin::app {

namespace {

using A = UserAction;
using P = Phase;

// The default PhaseStep stands for "not taken"; To builds the taken ones.
constexpr PhaseStep Refused{};
constexpr PhaseStep To(Phase next) {
    return {true, next};
}

// The idle phases share most of their answers: the window waits for the user.
PhaseStep IdleStep(Phase here, UserAction action) {
    switch (action) {
    // Taken without a change of phase: the action may go ahead, and the window stays as idle as it
    // was.
    case A::InstallOptions:
    case A::KeyBox:
        return To(here);
    case A::Uninstall:
        return To(P::Uninstalling);
    case A::EmailTechSupport:
        return To(P::WritingSupportBundle);
    case A::CloseWindow:
        return To(P::Closing);
    default:
        return Refused;
    }
}

} // namespace

// Changes nothing itself, so it can be asked freely; ProgramPhase::take applies the answer.
PhaseStep StepOf(Phase phase, UserAction action) {
    switch (phase) {
    case P::Starting:
    case P::StartupChecks:
    case P::SelfUpdate:
        // The step is broken off and the window closes once it has unwound.
        return action == A::CloseWindow ? To(P::Closing) : Refused;
    case P::NotConnected:
        if (action == A::Connect)
            return To(P::Connecting);
        return IdleStep(phase, action);
    case P::Connecting:
        // Cancel breaks Connect off; the phase stays until it has unwound.
        if (action == A::Cancel)
            return To(P::Connecting);
        return action == A::CloseWindow ? To(P::Closing) : Refused;
    case P::Connected:
        switch (action) {
        case A::StartInstallation:
            return To(P::PreparingRun);
        // The row and bulk actions are taken in this phase alone; before Connect and after a run
        // they fall to IdleStep, which refuses them.
        case A::RowSelector:
        case A::SkipAll:
        case A::RepairAll:
        case A::ReinstallAll:
            return To(P::Connected);
        default:
            return IdleStep(phase, action);
        }
    case P::PreparingRun:
        // Cancel breaks off the licence fetch; the phase stays until it has unwound.
        if (action == A::Cancel)
            return To(P::PreparingRun);
        return action == A::CloseWindow ? To(P::Closing) : Refused;
    case P::Running:
        // Cancelling accepts no further Cancel, so a second click during the same run is refused.
        if (action == A::Cancel)
            return To(P::Cancelling);
        return action == A::CloseWindow ? To(P::Closing) : Refused;
    case P::Cancelling:
        return action == A::CloseWindow ? To(P::Closing) : Refused;
    case P::RunOver:
        if (action == A::Connect)
            return To(P::Connecting);
        return IdleStep(phase, action);
    case P::Uninstalling:
    case P::WritingSupportBundle:
    case P::Closing:
        return Refused;
    }
    // The switch has no default, which lets a compiler warn about a phase left out; this line
    // covers values outside the enumeration.
    return Refused;
}

// An event that does not fit the current phase leaves it unchanged, so late or repeated events do
// no harm to the phase. before is used only by the two undone events.
Phase PhaseAfter(Phase phase, PhaseEvent event, Phase before) {
    // Closing is final: a step that unwinds after the window began to close cannot bring the
    // program back to an idle phase.
    if (phase == P::Closing)
        return phase;
    switch (event) {
    case PhaseEvent::Created:
        return phase == P::Starting ? P::NotConnected : phase;
    case PhaseEvent::ChecksStarted:
        // Before the window is shown nobody can click, so only the command
        // line, which runs no checks, ever acts in NotConnected before them.
        return phase == P::Starting || phase == P::NotConnected ? P::StartupChecks : phase;
    case PhaseEvent::UpdateStarted:
        return phase == P::StartupChecks ? P::SelfUpdate : phase;
    case PhaseEvent::ChecksDone:
        return phase == P::Starting || phase == P::StartupChecks || phase == P::SelfUpdate
                   ? P::NotConnected
                   : phase;
    case PhaseEvent::ConnectStarted:
        // After a click, take has already moved to Connecting, and the event then changes nothing.
        // It matters when Connect starts without one.
        return phase == P::NotConnected || phase == P::RunOver ? P::Connecting : phase;
    case PhaseEvent::ConnectSucceeded:
        return phase == P::Connecting ? P::Connected : phase;
    case PhaseEvent::ConnectFailed:
        return phase == P::Connecting ? P::NotConnected : phase;
    // Undone differs from failed: a Connect started in RunOver returns to RunOver when undone, but
    // ends in NotConnected when it fails.
    case PhaseEvent::ConnectUndone:
        return phase == P::Connecting ? before : phase;
    case PhaseEvent::OptionsChanged:
        return phase == P::NotConnected || phase == P::Connected || phase == P::RunOver
                   ? P::NotConnected
                   : phase;
    case PhaseEvent::RunStarted:
        return phase == P::PreparingRun ? P::Running : phase;
    // PreparingRun is entered only from Connected, so the way back needs no remembered phase.
    case PhaseEvent::RunNotStarted:
        return phase == P::PreparingRun ? P::Connected : phase;
    case PhaseEvent::RunEnded:
        return phase == P::Running || phase == P::Cancelling ? P::RunOver : phase;
    case PhaseEvent::Closed:
        return P::Closing;
    case PhaseEvent::StepUndone:
        return phase == P::WritingSupportBundle || phase == P::Uninstalling ? before : phase;
    }
    return phase;
}

bool ShowsBusyPointer(Phase phase) {
    switch (phase) {
    case P::StartupChecks:
    case P::SelfUpdate:
    case P::Connecting:
    case P::PreparingRun:
    case P::Cancelling:
    case P::Uninstalling:
    case P::WritingSupportBundle:
        return true;
    default:
        return false;
    }
}

// The names are indexed by the enumeration's value, so their order must follow Phase; the same
// holds for UserActionName below.
std::string_view PhaseName(Phase phase) {
    static constexpr std::array<std::string_view, PhaseCount> names{
        "starting",   "start-up checks", "self-update", "not connected", "connecting",
        "connected",  "preparing a run", "running",     "cancelling",    "run over",
        "uninstalling", "writing the support bundle", "closing"};
    return names[static_cast<std::size_t>(phase)];
}

std::string_view UserActionName(UserAction action) {
    static constexpr std::array<std::string_view, UserActionCount> names{
        "Connect",   "Cancel",     "Start Installation", "Install Options",
        "Uninstall", "Email Tech Support", "row selector", "Skip All",
        "Repair All", "Re-Install All", "key box", "close window"};
    return names[static_cast<std::size_t>(action)];
}

bool ProgramPhase::take(UserAction action) {
    const PhaseStep step = StepOf(phase_, action);
    if (!step.taken)
        return false;
    // Cancel during Connecting is taken with Connecting as the next phase. Without the first test,
    // before_ would become Connecting and an undone Connect would never leave that phase. One slot
    // is enough because none of these three phases can lead straight into another.
    if (step.next != phase_ &&
        (step.next == P::Connecting || step.next == P::WritingSupportBundle ||
         step.next == P::Uninstalling))
        before_ = phase_;
    phase_ = step.next;
    return true;
}

void ProgramPhase::on(PhaseEvent event) {
    const Phase next = PhaseAfter(phase_, event, before_);
    // Covers a Connect begun by the event alone. If take came first, phase_ is already Connecting
    // and the phase it saved is kept.
    if (next == P::Connecting && phase_ != P::Connecting)
        before_ = phase_;
    phase_ = next;
}

} // namespace pelorin::app
