#include "app/Manager.h"

#include "app/MainView.h"
#include "app/run/RunView.h"
#include "install/SupportBundle.h"
#include "install/ledger/LedgerKeeping.h"

#include <exception>

namespace pelorin::app {

Manager::Manager(ProgramSettings settings, StartupEnvironment env, MainView& view, RunView& runView,
                 CredentialStore& credentials, const base::Clock& clock,
                 std::unique_ptr<install::ScriptRunner> scripts, FreeSpaceProbe freeSpace,
                 base::EventLoop* loop, DesktopNotifier* notifier)
    : settings_(std::move(settings)), env_(std::move(env)), view_(view), runView_(runView),
      credentials_(credentials), status_(view_), loop_(loop ? *loop : ownLoop_),
      pool_(WorkerHttpSettings(settings_.CaFile), settings_.MaxRequestsInFlight),
      requests_(pool_, loop_), worker_(log_, pool_.settings(), clock),
      options_(view_, installerIni_, state_),
      connect_(settings_, view_, status_, log_, worker_, requests_, installerIni_, credentials_,
               options_, state_, jobs_),
      startup_(settings_, env_, view_, credentials_, log_, worker_, requests_, installerIni_,
               state_),
      installer_(state_.folders, state_.switches, installerIni_, log_),
      packageRun_(installer_, installerIni_, true, &ledger_),
      scripts_(scripts ? std::move(scripts) : install::MakeScriptRunner(state_.folders)),
      elevated_(state_.folders, log_, *scripts_), runEndNotice_(clock, notifier),
      run_(
          settings_, view_, status_, runView, log_, worker_, requests_, installerIni_, state_,
          connect_, jobs_, elevated_,
          [this](const std::string& url) {
              view_.openWebPage(url);
              return true;
          },
          RunHooks{[this] {
                       runEndNotice_.runStarted();
                       on(PhaseEvent::RunStarted);
                   },
                   [this] {
                       // Whatever the run placed, the Uninstall can take it away.
                       uninstallAvailable_ = true;
                       on(PhaseEvent::RunEnded);
                       runEndNotice_.runEnded(run_.endText());
                   }},
          std::move(freeSpace)),
      checks_(settings_, env_, view_, log_, requests_, installerIni_, PMIni_, state_, elevated_),
      uninstall_(state_.folders, log_, installerIni_, state_.OfflineMode, state_.ShutdownDone,
                 UninstallHooks{
                     [this](bool confirmation, const std::string& header, const std::string& text,
                            const std::string& first, const std::string& second) {
                         return view_.ShowPrompt(confirmation ? PromptMode::Confirmation
                                                              : PromptMode::Acknowledge,
                                                 header, text, first, second);
                     },
                     [this](const std::vector<install::LedgerInventory::Placed>& placed) {
                         std::vector<install::PlacedBundle> bundles;
                         for (const auto& p : placed)
                             bundles.push_back({p.folder, p.bundle});
                         elevated_.RemoveAaxPlugin(bundles);
                     },
                     [this] {
                         worker_.requestStop();
                         // The ledger goes with the installer folder; closed
                         // first, so that nothing writes it back.
                         ledger_.close();
                     },
                     [this] { view_.closeWindow(); }}) {
    worker_.setRunEnvironment(
        {&state_.folders, &state_.switches, &state_.OfflineMode, &packageRun_});
    checks_.onUpdateStarted([this] { on(PhaseEvent::UpdateStarted); });
    pool_.start();
    worker_.setConnectionsPerHost(settings_.ConnectionsPerHost);
    worker_.setDownloadRate(settings_.MaxDownloadRate);
}

// closed() may have stopped both already, so stop() can be called a second time here.
Manager::~Manager() {
    // The pool first: its completions would post into steps that are going.
    pool_.stop();
    worker_.stop();
}

ControlContext Manager::context() const {
    ControlContext c;
    c.runnableJob = jobs_.HasRunnableJob();
    c.uninstallAvailable = uninstallAvailable_;
    c.keyBoxEditable = startup_.display().keyBoxEnabled;
    c.packaging = state_.switches.CreateOffline;
    c.offline = state_.OfflineMode;
    return c;
}

ControlStates Manager::controls() const {
    return ControlsFor(phase_.phase(), context());
}

// Call this after any change to the phase, the job table or the other values context() reads;
// nothing else sends the controls to the window.
void Manager::redraw() {
    const ControlStates c = controls();
    view_.showControls(c);
    view_.SetBusyCursor(c.busyPointer);
}

// True means the phase has already taken the action, so the caller must carry it out and report
// its end with an event where the phase waits for one. False means nothing has changed.
bool Manager::act(UserAction action) {
    // A control the phase has disabled cannot be clicked; a call that comes
    // anyway (a queued click, EMBED, a script) is refused here the same way.
    if (!ActionUsable(phase_.phase(), action, context()))
        return false;
    phase_.take(action);
    redraw();
    return true;
}

void Manager::on(PhaseEvent event) {
    phase_.on(event);
    redraw();
}

void Manager::spawn(base::Task<> step, std::function<void()> after) {
    // Counted before the task is handed over, so the completion has a count to take back even if
    // the task ends at once.
    ++busy_;
    base::Spawn(std::move(step), [this, after = std::move(after)](std::exception_ptr error) {
        --busy_;
        // An error is logged and goes no further. The after function still runs, so result flags
        // such as created_ are set to false before the task starts and read as a failure when it
        // throws.
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log_.WriteLog("Unexpected error: " + std::string(e.what()));
            }
        }
        // Runs before the idle check because it may spawn the next task: busy_ is then 1 again and
        // the window stays open until that one ends too.
        if (after)
            after();
        if (busy_ == 0 && closeWhenIdle_) {
            // Cleared first, because closeWindow() can lead straight back into closeRequested().
            closeWhenIdle_ = false;
            view_.closeWindow();
        }
    });
}

// Waits for all open tasks, but only on the manager's own loop; a loop passed in is turned by its
// owner, and the call returns at once. An interruption cancels the tasks a single time and then
// goes on waiting, so they can unwind.
void Manager::settle(const std::function<bool()>& interrupted) {
    if (&loop_ != &ownLoop_)
        return;
    bool cancelled = false;
    ownLoop_.runUntil([&] {
        if (!cancelled && interrupted && interrupted()) {
            cancelled = true;
            cancelSteps();
        }
        return !busy();
    });
}

void Manager::settleFor(std::chrono::milliseconds time, const std::function<bool()>& done) {
    if (&loop_ != &ownLoop_)
        return;
    // Without a done function the condition is never true, and the loop turns for the whole time
    // given.
    ownLoop_.runUntil(
        done ? done : [] { return false; }, time);
}

void Manager::bConnectClick() {
    if (!act(UserAction::Connect))
        return;
    spawn(connectSteps());
}

// Turns the outcome of a Connect into one phase event. The three ways to fail share an event,
// while Undone has its own because the window goes back to what it was before the click.
base::Task<> Manager::connectSteps() {
    const ConnectOutcome outcome = co_await connect_.bConnectClick();
    lastConnect_ = outcome;
    switch (outcome) {
    case ConnectOutcome::Connected:
        on(PhaseEvent::ConnectSucceeded);
        break;
    case ConnectOutcome::Failed:
    case ConnectOutcome::Refused:
    case ConnectOutcome::LoginFailed:
        on(PhaseEvent::ConnectFailed);
        break;
    case ConnectOutcome::Undone:
        on(PhaseEvent::ConnectUndone);
        // Back after a run: the rows show how it ended, as before the click.
        if (phase_.phase() == Phase::RunOver)
            run_.showLastRun();
        break;
    }
}

void Manager::RowActionChanged(int index, int item) {
    if (act(UserAction::RowSelector))
        connect_.RowActionChanged(index, item);
    // act() has redrawn before the row changed its jobs. This second redraw catches up: if the
    // last runnable job has just been skipped, Start is disabled now. After a refusal it puts the
    // controls back in line with the phase.
    redraw();
}

void Manager::BulkClick(model::BulkAction action) {
    const UserAction asked = action == model::BulkAction::SkipAll     ? UserAction::SkipAll
                             : action == model::BulkAction::RepairAll ? UserAction::RepairAll
                                                                      : UserAction::ReinstallAll;
    if (act(asked))
        connect_.BulkClick(action);
    redraw();
}

void Manager::bInstallClick() {
    if (!act(UserAction::StartInstallation))
        return;
    spawn(installSteps());
}

// Reports only a start that came to nothing. A run that does start announces itself through the
// RunStarted hook, and its end through RunEnded.
base::Task<> Manager::installSteps() {
    installStarted_ = false;
    startCancel_ = stepsCancel_.child();
    installStarted_ = co_await run_.bInstallClick(startCancel_);
    if (!installStarted_)
        on(PhaseEvent::RunNotStarted);
}

// Breaks off whatever task is open. Connect needs its own call because it is not given
// stepsCancel_, unlike the start-up, the checks and the start of a run.
void Manager::cancelSteps() {
    connect_.cancel();
    stepsCancel_.cancel();
}

void Manager::bCancelClick() {
    // Read before act(), which moves the phase on; afterwards it could no longer tell a Connect
    // from a run.
    const Phase was = phase_.phase();
    if (!act(UserAction::Cancel))
        return;
    if (was == Phase::Connecting)
        connect_.cancel();
    else
        run_.bCancelClick();
}

void Manager::create(std::function<void(bool)> then) {
    created_ = false;
    redraw();
    // created_ is a member passed by reference, so it outlives the task and can be read in the
    // completion.
    spawn(createSteps(created_), [this, then = std::move(then)] {
        // The start-up has now found out whether anything is installed, so this must come before
        // the redraw that either branch makes.
        uninstallAvailable_ = startup_.display().uninstallEnabled;
        if (created_)
            on(PhaseEvent::Created);
        else
            redraw();
        then(created_);
    });
}

base::Task<> Manager::createSteps(bool& created) {
    created = co_await startup_.create(stepsCancel_);
    // installer.ini is known now; a package version it does not record was
    // cut short and is rolled back from the ledger.
    if (created)
        install::OpenLedgerAtStartup(ledger_, state_.folders, log_);
}

void Manager::shown(std::function<void(bool)> then) {
    shownGoesOn_ = false;
    on(PhaseEvent::ChecksStarted);
    spawn(shownSteps(shownGoesOn_), [this, then = std::move(then)] {
        if (shownGoesOn_)
            on(PhaseEvent::ChecksDone);
        then(shownGoesOn_);
    });
}

base::Task<> Manager::shownSteps(bool& goOn) {
    startup_.shown();
    // Offline no check runs and the outcome stays Completed, so the log line below is written in
    // that case as well.
    StartupChecks::Outcome outcome = StartupChecks::Outcome::Completed;
    if (!state_.OfflineMode)
        outcome =
            co_await checks_.run(startup_.CurVersion(), startup_.ServerStatus(), stepsCancel_);
    if (outcome == StartupChecks::Outcome::Completed)
        log_.WriteLog("GUI Init Completed");
    // Only Ended stops the start-up. An outcome that is neither Completed nor Ended leaves out the
    // log line but still goes on.
    goOn = outcome != StartupChecks::Outcome::Ended;
}

void Manager::bOptionsClick(bool withSender) {
    if (!act(UserAction::InstallOptions))
        return;
    if (!options_.open(withSender) || !withSender)
        return;
    runView_.setProgressBar(std::nullopt);
    // The old rows go before OptionsChanged is sent, so the redraw that follows no longer draws
    // from them.
    connect_.forgetRows();
    status_.clear();
    status_.SetCustomer("Logged out");
    worker_.setLastAction("");
    on(PhaseEvent::OptionsChanged);
    if (!options_.SoundsWantedAgain())
        return;
    // Connect starts here without a click, so the phase is moved by an event instead of through
    // act().
    on(PhaseEvent::ConnectStarted);
    spawn(optionsSteps());
}

// Connect and the start of the run form one task, so busy_ does not drop to zero between them and
// a waiting close cannot slip in. For the same reason installSteps() is awaited directly, not
// spawned by bInstallClick().
base::Task<> Manager::optionsSteps() {
    co_await connectSteps();
    // Only a Connect that went through leads on to the run; a cancelled or
    // failed one leaves the window waiting for the next Connect.
    if (phase_.phase() != Phase::Connected || !jobs_.HasRunnableJob())
        co_return;
    if (!act(UserAction::StartInstallation))
        co_return;
    co_await installSteps();
}

void Manager::bUninstallClick() {
    if (!act(UserAction::Uninstall))
        return;
    // False means that nothing was removed, and the phase goes back. After true no event is sent,
    // as the uninstall has its own hook to close the window.
    if (!uninstall_.bUninstallClick())
        on(PhaseEvent::StepUndone);
}

void Manager::btechSupportClick() {
    if (!act(UserAction::EmailTechSupport))
        return;
    base::Result<std::string> bundle = install::BuildSupportBundle(state_.folders, log_.LogLines());
    if (!bundle.ok()) {
        // No bundle, so nothing to tell the user to send; the log keeps why.
        log_.WriteLog("Support bundle not written: " + bundle.message());
    } else {
        view_.ShowPrompt(PromptMode::Acknowledge, "Email",
                         install::SupportPromptText(settings_.SupportEmail, bundle.value()), "OK",
                         "");
    }
    // Sent whether or not the bundle was written, since the phase must leave this action either
    // way.
    on(PhaseEvent::StepUndone);
}

bool Manager::embedded() const {
    return !env_.args.empty() && env_.args[0] == "EMBED";
}

// True lets the window close now; false keeps it open, either for good or until the open tasks
// have ended.
bool Manager::closeRequested() {
    if (state_.ShutdownDone) {
        on(PhaseEvent::Closed);
        return true;
    }
    const Phase was = phase_.phase();
    // A repeated request waits for the tasks. With busy_ at 1 the answer is false; when that task
    // ends, spawn() calls closeWindow(), the question comes again with busy_ at 0, and the answer
    // is true.
    if (was == Phase::Closing)
        return busy_ == 0;
    if (!phase_.allows(UserAction::CloseWindow))
        return false;
    // Only a running installation asks the user; in other phases that allow closing, the window
    // goes without a question.
    if (was == Phase::Running) {
        bool mayClose = true;
        try {
            mayClose = view_.ShowPrompt(PromptMode::Confirmation, "Cancel Installation",
                                        "Installations are still in progress. Are you sure you "
                                        "want to exit?",
                                        "YES", "NO") == 1;
        } catch (const std::exception& e) {
            // A prompt that cannot be shown must not keep the window open.
            log_.WriteLog("Close prompt failed: " + std::string(e.what()));
        }
        // The run may have ended while the prompt was up.
        if (!mayClose || !phase_.allows(UserAction::CloseWindow))
            return false;
    }
    phase_.take(UserAction::CloseWindow);
    redraw();
    if (busy_ > 0) {
        // The step unwinds (its requests are broken off at once), then the
        // window closes for good.
        closeWhenIdle_ = true;
        cancelSteps();
        return false;
    }
    // Reached only with no task open. The cancel is sent whatever the phase was, so a run still in
    // progress is told to stop before the window goes.
    run_.bCancelClick();
    return true;
}

void Manager::closed() {
    // Closing goes on whatever fails; what failed is logged while the log is open.
    try {
        if (state_.ShutdownDone)
            return;
        // Both stop before the settings are written and the log is closed, so no background work
        // is still using them by then.
        pool_.stop();
        worker_.stop();
        // Released only once written: a failed write is not tried twice.
        base::Status written = installerIni_.flush();
        // release() is tried only after a good flush, so written holds the first failure, which is
        // the one logged.
        if (written.ok())
            written = installerIni_.release();
        if (!written.ok())
            log_.WriteLog("Cannot write installer settings: " + written.message());
        log_.close();
    } catch (const std::exception& e) {
        log_.WriteLog("Closing: " + std::string(e.what()));
    }
}

} // namespace pelorin::app
