// The program's phase: the whole table of (phase, user action), the events
// that end steps, and the controls drawn from it.
#include "app/ControlStates.h"
#include "app/Phase.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>

using namespace pelorin::app;

namespace {

// Checks StepOf, the function from a phase and a user action to an outcome, against the letter
// grid in Table, then holds the stateful ProgramPhase to the answers StepOf gives. Tests that need
// a particular starting phase get it from Reach, which replays the actions and events WayTo lists
// instead of setting the phase directly. The control tests ask ControlsFor what is enabled in each
// phase and compare that with StepOf and ActionUsable. A seeded random walk comes last and checks
// rules that concern a whole history, which a grid of single steps cannot express.
constexpr std::array<Phase, PhaseCount> AllPhases{
    Phase::Starting,   Phase::StartupChecks, Phase::SelfUpdate,   Phase::NotConnected,
    Phase::Connecting, Phase::Connected,     Phase::PreparingRun, Phase::Running,
    Phase::Cancelling, Phase::RunOver,       Phase::Uninstalling, Phase::WritingSupportBundle,
    Phase::Closing};

// The order here is the column order of Table: entry a is judged by character a of each row, so
// moving an action means moving a column in all the rows. If UserActionCount grows, this array
// grows with it and the row length check fails until the rows are widened.
constexpr std::array<UserAction, UserActionCount> AllActions{
    UserAction::Connect,        UserAction::Cancel,    UserAction::StartInstallation,
    UserAction::InstallOptions, UserAction::Uninstall, UserAction::EmailTechSupport,
    UserAction::RowSelector,    UserAction::SkipAll,   UserAction::RepairAll,
    UserAction::ReinstallAll,   UserAction::KeyBox,    UserAction::CloseWindow};

// One letter per phase, so that the table below reads as a grid.
Phase FromLetter(char c) {
    // S, K, U and R stand in no row of Table, because no user action leads to those phases. The
    // startup phases and Running are entered by events, or by being the initial phase.
    static const std::map<char, Phase> letters{
        {'S', Phase::Starting},     {'K', Phase::StartupChecks}, {'U', Phase::SelfUpdate},
        {'N', Phase::NotConnected}, {'C', Phase::Connecting},    {'D', Phase::Connected},
        {'P', Phase::PreparingRun}, {'R', Phase::Running},       {'X', Phase::Cancelling},
        {'O', Phase::RunOver},      {'I', Phase::Uninstalling},  {'B', Phase::WritingSupportBundle},
        {'Z', Phase::Closing}};
    // A letter outside the map makes at() throw, so a typing slip in Table fails the test and does
    // not pass for some default phase.
    return letters.at(c);
}

// Columns: Connect, Cancel, Start Installation, Install Options, Uninstall,
// Email Tech Support, row selector, Skip All, Repair All, Re-Install All, key
// box, close window. "-" refused; a letter: taken, and the phase it leads to.
const std::map<Phase, std::string> Table{
    {Phase::Starting, "-----------Z"},     {Phase::StartupChecks, "-----------Z"},
    {Phase::SelfUpdate, "-----------Z"},   {Phase::NotConnected, "C--NIB----NZ"},
    {Phase::Connecting, "-C---------Z"},   {Phase::Connected, "--PDIBDDDDDZ"},
    {Phase::PreparingRun, "-P---------Z"}, {Phase::Running, "-X---------Z"},
    {Phase::Cancelling, "-----------Z"},   {Phase::RunOver, "C--OIB----OZ"},
    {Phase::Uninstalling, "------------"}, {Phase::WritingSupportBundle, "------------"},
    {Phase::Closing, "------------"},
};

// In the row of Connected, "--PDIBDDDDDZ", column 2 is P: Start Installation is taken and leads to
// PreparingRun. Column 3 is D, the row's own letter: Install Options is taken but the phase stays.
// That differs from "-", where the action is refused.
TEST(ProgramPhaseTest, EveryActionInEveryPhaseIsTakenOrRefusedAsTheTableSays) {
    for (Phase phase : AllPhases) {
        const std::string& row = Table.at(phase);
        // This has to stop the test before the row is indexed: a short row would be read past its
        // characters.
        ASSERT_EQ(row.size(), AllActions.size());
        for (std::size_t a = 0; a < AllActions.size(); ++a) {
            const PhaseStep step = StepOf(phase, AllActions[a]);
            const std::string where =
                std::string(PhaseName(phase)) + " / " + std::string(UserActionName(AllActions[a]));
            EXPECT_EQ(step.taken, row[a] != '-') << where;
            // For a refused action the grid gives no next phase, so step.next is left unchecked
            // here.
            if (row[a] != '-') {
                EXPECT_EQ(step.next, FromLetter(row[a])) << where;
            }
        }
    }
}

// The way each phase is reached from the start, as the program goes.
std::vector<std::pair<bool, int>> WayTo(Phase phase) {
    using A = UserAction;
    using E = PhaseEvent;
    // The flag tells the two kinds of step apart, true for an action and false for an event. Both
    // enums go through int so that one vector can hold them in order, and Reach uses the flag to
    // cast each code back to the right enum.
    auto act = [](A a) { return std::pair{true, static_cast<int>(a)}; };
    auto ev = [](E e) { return std::pair{false, static_cast<int>(e)}; };
    // The runs all start from this prefix, since Start Installation is taken in Connected and in
    // no other row of Table.
    const std::vector<std::pair<bool, int>> toConnected{ev(E::Created), act(A::Connect),
                                                        ev(E::ConnectSucceeded)};
    // The first path is taken by value, so appending to it leaves toConnected unchanged for the
    // other cases.
    auto plus = [](std::vector<std::pair<bool, int>> way, std::vector<std::pair<bool, int>> more) {
        way.insert(way.end(), more.begin(), more.end());
        return way;
    };
    switch (phase) {
    case Phase::Starting:
        // An empty path says that a newly built ProgramPhase is already in Starting.
        return {};
    case Phase::StartupChecks:
        return {ev(E::ChecksStarted)};
    case Phase::SelfUpdate:
        return {ev(E::ChecksStarted), ev(E::UpdateStarted)};
    case Phase::NotConnected:
        // Created leads from Starting straight to NotConnected, so the paths below need not pass
        // through the startup checks.
        return {ev(E::Created)};
    case Phase::Connecting:
        return {ev(E::Created), act(A::Connect)};
    case Phase::Connected:
        return toConnected;
    case Phase::PreparingRun:
        return plus(toConnected, {act(A::StartInstallation)});
    case Phase::Running:
        return plus(toConnected, {act(A::StartInstallation), ev(E::RunStarted)});
    case Phase::Cancelling:
        // RunStarted must come before Cancel. In PreparingRun the grid has P under Cancel, so the
        // action would be taken but the phase would stay; only in Running does Cancel lead to X,
        // Cancelling.
        return plus(toConnected, {act(A::StartInstallation), ev(E::RunStarted), act(A::Cancel)});
    case Phase::RunOver:
        return plus(toConnected, {act(A::StartInstallation), ev(E::RunStarted), ev(E::RunEnded)});
    case Phase::Uninstalling:
        return {ev(E::Created), act(A::Uninstall)};
    case Phase::WritingSupportBundle:
        return {ev(E::Created), act(A::EmailTechSupport)};
    case Phase::Closing:
        return {ev(E::Created), act(A::CloseWindow)};
    }
    // A phase without a case above ends up here with an empty path. Reach then stays in Starting
    // and its final check reports the phase by name.
    return {};
}

// Replays the path on a fresh value and returns it. The checks are EXPECT because the fatal ASSERT
// macros need a function that returns void; a caller therefore still gets a value after a failure,
// though in the wrong phase.
ProgramPhase Reach(Phase phase) {
    ProgramPhase value;
    for (auto [isAction, code] : WayTo(phase)) {
        if (isAction) {
            EXPECT_TRUE(value.take(static_cast<UserAction>(code)));
        } else
            value.on(static_cast<PhaseEvent>(code));
    }
    // The result of on() is not looked at, so an event that had no effect on the way shows up only
    // here, as a wrong final phase.
    EXPECT_EQ(value.phase(), phase) << PhaseName(phase);
    return value;
}

// The expected values come from StepOf, which the grid test has already tied to Table. Together
// the two tests tie ProgramPhase to the grid as well.
TEST(ProgramPhaseTest, ThePhaseValueTakesWhatTheTableTakesAndARefusalChangesNothing) {
    for (Phase phase : AllPhases) {
        for (UserAction action : AllActions) {
            // A taken action changes the value, so each pair of phase and action needs a fresh
            // one.
            ProgramPhase value = Reach(phase);
            const PhaseStep step = StepOf(phase, action);
            EXPECT_EQ(value.take(action), step.taken)
                << PhaseName(phase) << " / " << UserActionName(action);
            EXPECT_EQ(value.phase(), step.taken ? step.next : phase)
                << PhaseName(phase) << " / " << UserActionName(action);
        }
    }
}

// The phase a step runs in does not tell where it came from: Email Tech Support leads to
// WritingSupportBundle from Connected and from RunOver alike. Undoing it must give back Connected
// in the first case and RunOver in the second, so ProgramPhase has to carry the origin along. That
// is why the actions appear here with two different starting phases.
TEST(ProgramPhaseTest, AnUndoneStepReturnsToExactlyThePhaseBeforeIt) {
    struct Case {
        const char* name;
        Phase from;
        UserAction action;
        PhaseEvent undone;
    } cases[] = {
        {"Connect cancelled before any", Phase::NotConnected, UserAction::Connect,
         PhaseEvent::ConnectUndone},
        {"Connect cancelled after a run", Phase::RunOver, UserAction::Connect,
         PhaseEvent::ConnectUndone},
        {"support bundle while connected", Phase::Connected, UserAction::EmailTechSupport,
         PhaseEvent::StepUndone},
        {"support bundle after a run", Phase::RunOver, UserAction::EmailTechSupport,
         PhaseEvent::StepUndone},
        {"uninstall declined while connected", Phase::Connected, UserAction::Uninstall,
         PhaseEvent::StepUndone},
        {"uninstall declined after a run", Phase::RunOver, UserAction::Uninstall,
         PhaseEvent::StepUndone},
    };
    for (const Case& c : cases) {
        ProgramPhase value = Reach(c.from);
        // If the action were refused, the phase would still be c.from and the check after the undo
        // would pass without testing anything.
        ASSERT_TRUE(value.take(c.action)) << c.name;
        value.on(c.undone);
        EXPECT_EQ(value.phase(), c.from) << c.name;
    }
}

// A failed Connect ends in NotConnected, while a declined run goes back to Connected, from where
// Start Installation can be chosen again without a new Connect. Both StartupChecks and SelfUpdate
// end through the same ChecksDone event.
TEST(ProgramPhaseTest, StepsEndInThePhasesTheirOutcomesCallFor) {
    struct Case {
        const char* name;
        Phase from;
        PhaseEvent event;
        Phase to;
    } cases[] = {
        {"checks through", Phase::StartupChecks, PhaseEvent::ChecksDone, Phase::NotConnected},
        {"update abandoned", Phase::SelfUpdate, PhaseEvent::ChecksDone, Phase::NotConnected},
        {"Connect through", Phase::Connecting, PhaseEvent::ConnectSucceeded, Phase::Connected},
        {"Connect failed", Phase::Connecting, PhaseEvent::ConnectFailed, Phase::NotConnected},
        {"licence declined", Phase::PreparingRun, PhaseEvent::RunNotStarted, Phase::Connected},
        {"run started", Phase::PreparingRun, PhaseEvent::RunStarted, Phase::Running},
        {"run over", Phase::Running, PhaseEvent::RunEnded, Phase::RunOver},
        {"cancelled run over", Phase::Cancelling, PhaseEvent::RunEnded, Phase::RunOver},
        {"new options after Connect", Phase::Connected, PhaseEvent::OptionsChanged,
         Phase::NotConnected},
        {"new options after a run", Phase::RunOver, PhaseEvent::OptionsChanged,
         Phase::NotConnected},
        {"options' own Connect", Phase::NotConnected, PhaseEvent::ConnectStarted,
         Phase::Connecting},
        // Events that do not belong to the phase change nothing.
        {"a run's end while connected", Phase::Connected, PhaseEvent::RunEnded, Phase::Connected},
        {"a Connect's success after a run", Phase::RunOver, PhaseEvent::ConnectSucceeded,
         Phase::RunOver},
        {"new options during a run", Phase::Running, PhaseEvent::OptionsChanged, Phase::Running},
        {"closing stays closing", Phase::Closing, PhaseEvent::ConnectSucceeded, Phase::Closing},
        {"the uninstall closes the window", Phase::Uninstalling, PhaseEvent::Closed,
         Phase::Closing},
    };
    for (const Case& c : cases) {
        ProgramPhase value = Reach(c.from);
        value.on(c.event);
        EXPECT_EQ(value.phase(), c.to) << c.name;
    }
}

TEST(ControlStatesTest, AControlIsEnabledExactlyWhenThePhaseTakesItsAction) {
    for (Phase phase : AllPhases) {
        // The three low bits run through the eight combinations of these settings. For example, 5
        // is binary 101: a runnable job and offline, with no uninstall available. The other
        // context fields keep their defaults.
        for (int bits = 0; bits < 8; ++bits) {
            ControlContext context;
            context.runnableJob = bits & 1;
            context.uninstallAvailable = bits & 2;
            context.offline = bits & 4;
            const ControlStates c = ControlsFor(phase, context);
            // CloseWindow is the one action without an entry, as no field of ControlStates is
            // paired with it.
            const std::pair<bool, UserAction> controls[] = {
                {c.connect, UserAction::Connect},
                {c.cancel, UserAction::Cancel},
                {c.install, UserAction::StartInstallation},
                {c.options, UserAction::InstallOptions},
                {c.uninstall, UserAction::Uninstall},
                {c.techSupport, UserAction::EmailTechSupport},
                {c.rowSelectors, UserAction::RowSelector},
                {c.skipAll, UserAction::SkipAll},
                {c.repairAll, UserAction::RepairAll},
                {c.reinstallAll, UserAction::ReinstallAll},
                {c.keyBox, UserAction::KeyBox},
            };
            for (auto [enabled, action] : controls) {
                // This holds in one direction only. A phase may take an action whose control the
                // context disables: Connected takes KeyBox, yet the box is off when the context
                // makes it not editable. The equality with ActionUsable below covers both phase
                // and context.
                if (enabled) {
                    EXPECT_TRUE(StepOf(phase, action).taken)
                        << PhaseName(phase) << " enables " << UserActionName(action);
                }
                EXPECT_EQ(enabled, ActionUsable(phase, action, context))
                    << PhaseName(phase) << " / " << UserActionName(action);
            }
            // A phase that waits for something shows it: nothing the user
            // could click goes unanswered without the busy pointer.
            if (c.busyPointer) {
                // Cancel is left out on purpose, since Connecting shows the busy pointer and keeps
                // Cancel enabled.
                EXPECT_FALSE(c.connect || c.install || c.options || c.uninstall)
                    << PhaseName(phase);
            }
        }
    }
}

TEST(ControlStatesTest, TheMomentsOfARunHaveTheirButtonStates) {
    // One context serves the whole test and is changed along the way, so the order of the blocks
    // below matters.
    ControlContext context;
    context.runnableJob = true;
    context.uninstallAvailable = true;

    const ControlStates connected = ControlsFor(Phase::Connected, context);
    EXPECT_FALSE(connected.connect);
    EXPECT_FALSE(connected.connectGlow);
    EXPECT_TRUE(connected.install);
    EXPECT_TRUE(connected.installGlow);
    EXPECT_FALSE(connected.cancel);
    EXPECT_TRUE(connected.skipAllVisible && connected.repairAllVisible &&
                connected.reinstallAllVisible);

    // Run started: Start disabled with its highlight on, Cancel enabled,
    // Connect, Uninstall and Install Options disabled, the bulk buttons hidden.
    const ControlStates running = ControlsFor(Phase::Running, context);
    EXPECT_FALSE(running.install);
    // The highlight does not follow from the enabled state; here the button is disabled and still
    // lit.
    EXPECT_TRUE(running.installGlow);
    EXPECT_TRUE(running.cancel);
    EXPECT_FALSE(running.connect);
    EXPECT_FALSE(running.uninstall);
    EXPECT_FALSE(running.options);
    EXPECT_FALSE(running.skipAllVisible || running.repairAllVisible || running.reinstallAllVisible);
    EXPECT_FALSE(running.busyPointer) << "the window is live during a run";

    // Run over: Start disabled without highlight (whatever jobs are left),
    // Cancel disabled, Connect enabled with its highlight, Uninstall and
    // Install Options enabled, the bulk buttons hidden.
    const ControlStates over = ControlsFor(Phase::RunOver, context);
    // The context still reports a runnable job, so it is the phase that turns Start off: after a
    // run a new Connect has to come first.
    EXPECT_FALSE(over.install);
    EXPECT_FALSE(over.installGlow);
    EXPECT_FALSE(over.cancel);
    EXPECT_TRUE(over.connect);
    EXPECT_TRUE(over.connectGlow);
    EXPECT_TRUE(over.uninstall);
    EXPECT_TRUE(over.options);
    EXPECT_FALSE(over.skipAllVisible || over.repairAllVisible || over.reinstallAllVisible);

    // Connect going on: only Cancel, and the busy pointer.
    const ControlStates connecting = ControlsFor(Phase::Connecting, context);
    EXPECT_TRUE(connecting.cancel);
    EXPECT_TRUE(connecting.busyPointer);
    EXPECT_FALSE(connecting.connect || connecting.install || connecting.options ||
                 connecting.uninstall || connecting.keyBox);

    // Packaging shows its label instead of the bulk buttons; offline has no
    // Re-Install All and a key box that came with the package.
    context.packaging = true;
    const ControlStates packaging = ControlsFor(Phase::Connected, context);
    EXPECT_FALSE(packaging.skipAllVisible || packaging.repairAllVisible ||
                 packaging.reinstallAllVisible);
    // Packaging has to be switched off again, or the bulk buttons would stay hidden and the
    // offline checks would fail.
    context.packaging = false;
    context.offline = true;
    context.keyBoxEditable = false;
    const ControlStates offline = ControlsFor(Phase::Connected, context);
    EXPECT_TRUE(offline.skipAllVisible && offline.repairAllVisible);
    EXPECT_FALSE(offline.reinstallAllVisible);
    EXPECT_FALSE(offline.keyBox);
}

// Random sequences of actions and events from a fixed seed against a model
// of what must never happen.
TEST(ProgramPhaseTest, RandomSequencesNeverStartARunWithoutAConnectSinceTheLast) {
    // The output of mt19937 for a given seed is fixed by the C++ standard, and plain remainders
    // are used in place of library distributions, whose results may differ between libraries. A
    // failing sequence number therefore names the same steps everywhere.
    std::mt19937 random(20261215);
    const std::array<PhaseEvent, 14> events{
        PhaseEvent::Created,       PhaseEvent::ChecksStarted,  PhaseEvent::UpdateStarted,
        PhaseEvent::ChecksDone,    PhaseEvent::ConnectStarted, PhaseEvent::ConnectSucceeded,
        PhaseEvent::ConnectFailed, PhaseEvent::ConnectUndone,  PhaseEvent::OptionsChanged,
        PhaseEvent::RunStarted,    PhaseEvent::RunNotStarted,  PhaseEvent::RunEnded,
        PhaseEvent::StepUndone,    PhaseEvent::Closed};
    for (int sequence = 0; sequence < 5000; ++sequence) {
        ProgramPhase value;
        // The model's whole memory: true while a successful Connect has been followed neither by a
        // started run nor by new options that led to NotConnected.
        bool connectSinceRun = false;
        for (int step = 0; step < 40; ++step) {
            // Must be read before the step, because take() and on() change the phase and some
            // checks ask where the step began.
            const Phase before = value.phase();
            if (random() % 2) {
                const UserAction action = AllActions[random() % AllActions.size()];
                const bool taken = value.take(action);
                if (action == UserAction::StartInstallation && taken) {
                    ASSERT_TRUE(connectSinceRun) << "sequence " << sequence;
                }
                if (action == UserAction::Uninstall && taken) {
                    ASSERT_FALSE(ShowsBusyPointer(before)) << "an uninstall during a step";
                }
            } else {
                const PhaseEvent event = events[random() % events.size()];
                value.on(event);
                // Judged by the phase before the event, since a success arriving outside
                // Connecting must not count.
                if (event == PhaseEvent::ConnectSucceeded && before == Phase::Connecting)
                    connectSinceRun = true;
                // Judged by the phase afterwards: new options during a run are ignored, and then
                // the flag must stay as it is.
                if (event == PhaseEvent::OptionsChanged && value.phase() == Phase::NotConnected)
                    connectSinceRun = false;
                // The flag falls when the run starts, not when Start Installation is taken. A run
                // that is declined returns to Connected, where the earlier Connect still counts.
                if (event == PhaseEvent::RunStarted && value.phase() == Phase::Running)
                    connectSinceRun = false;
            }
            // Checked after every step, so it also covers the ways back into Connected, such as an
            // undone uninstall or a run that was not started.
            if (value.phase() == Phase::Connected) {
                ASSERT_TRUE(connectSinceRun) << "sequence " << sequence;
            }
        }
    }
}

} // namespace
