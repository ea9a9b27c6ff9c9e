#include "app/Manager.h"

#include "app/MainView.h"
#include "app/OpenWithSystem.h"
#include "app/RunView.h"
#include "install/SupportBundle.h"

#include <exception>

namespace pelorin::app {

Manager::Manager(ProgramSettings settings, StartupEnvironment env, MainView& view, RunView& runView,
                 CredentialStore& credentials, const base::Clock& clock,
                 std::unique_ptr<install::ScriptRunner> scripts, FreeSpaceProbe freeSpace,
                 base::EventLoop* loop)
    : settings_(std::move(settings)), env_(std::move(env)), view_(view), runView_(runView),
      credentials_(credentials), status_(view_), loop_(loop ? *loop : ownLoop_),
      pool_(WorkerHttpSettings(settings_.CaFile), settings_.MaxRequestsInFlight),
      requests_(pool_, loop_), worker_(log_, WorkerHttpSettings(settings_.CaFile), clock),
      options_(view_, installerIni_, state_),
      connect_(settings_, view_, status_, log_, worker_, requests_, installerIni_, credentials_,
               options_, state_),
      startup_(settings_, env_, view_, credentials_, log_, worker_, requests_, installerIni_,
               state_),
      installer_(state_.folders, state_.switches, installerIni_, log_),
      packageRun_(installer_, installerIni_),
      scripts_(scripts ? std::move(scripts) : install::MakeScriptRunner(state_.folders)),
      elevated_(state_.folders, log_, *scripts_),
      run_(
          settings_, view_, status_, runView, log_, worker_, requests_, installerIni_, state_,
          connect_, installer_, elevated_,
          [this](const std::string& url) {
              OpenWebPage(view_, url);
              return true;
          },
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
                     [this] { elevated_.RemoveAaxPlugin(); }, [this] { worker_.requestStop(); },
                     [this] { view_.closeWindow(); }}) {
    worker_.setRunEnvironment(
        {&state_.folders, &state_.switches, &state_.OfflineMode, &packageRun_});
    pool_.start();
    worker_.setConnectionsPerHost(settings_.ConnectionsPerHost);
}

Manager::~Manager() {
    // The pool first: its completions would post into steps that are going.
    pool_.stop();
    worker_.stop();
}

void Manager::spawn(base::Task<> step, std::function<void()> after) {
    ++busy_;
    base::Spawn(std::move(step), [this, after = std::move(after)](std::exception_ptr error) {
        --busy_;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log_.WriteLog("Unexpected error: " + std::string(e.what()));
            }
        }
        if (busy_ == 0 && closeWhenIdle_) {
            closeWhenIdle_ = false;
            view_.closeWindow();
        }
        if (after)
            after();
    });
}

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

void Manager::bConnectClick() {
    if (busy())
        return;
    spawn(connect_.bConnectClick());
}

void Manager::bInstallClick() {
    if (busy())
        return;
    spawn(installSteps());
}

base::Task<> Manager::installSteps() {
    installStarted_ = false;
    installStarted_ = co_await run_.bInstallClick(stepsCancel_);
}

void Manager::cancelSteps() {
    connect_.cancel();
    stepsCancel_.cancel();
}

void Manager::bCancelClick() {
    if (connect_.Connecting())
        connect_.cancel();
    else
        run_.bCancelClick();
}

void Manager::create(std::function<void(bool)> then) {
    created_ = false;
    spawn(createSteps(created_), [this, then = std::move(then)] { then(created_); });
}

base::Task<> Manager::createSteps(bool& created) {
    created = co_await startup_.create(stepsCancel_);
}

void Manager::shown(std::function<void(bool)> then) {
    shownGoesOn_ = false;
    spawn(shownSteps(shownGoesOn_), [this, then = std::move(then)] { then(shownGoesOn_); });
}

base::Task<> Manager::shownSteps(bool& goOn) {
    startup_.shown();
    StartupChecks::Outcome outcome = StartupChecks::Outcome::Completed;
    if (!state_.OfflineMode)
        outcome =
            co_await checks_.run(startup_.CurVersion(), startup_.ServerStatus(), stepsCancel_);
    if (outcome == StartupChecks::Outcome::Completed)
        log_.WriteLog("GUI Init Completed");
    goOn = outcome != StartupChecks::Outcome::Ended;
}

void Manager::bOptionsClick(bool withSender) {
    if (busy() || !options_.open(withSender) || !withSender)
        return;
    runView_.setProgressBar(std::nullopt);
    worker_.runSeen();
    connect_.forgetRows();
    RunButtons reset;
    reset.connect = reset.connectGlow = true;
    reset.cancel = false;
    reset.install = reset.installGlow = false;
    reset.options = true;
    runView_.setButtons(reset);
    status_.clear();
    status_.SetCustomer("Logged out");
    worker_.setLastAction("");
    if (!options_.SoundsWantedAgain())
        return;
    spawn(optionsSteps());
}

base::Task<> Manager::optionsSteps() {
    co_await connect_.bConnectClick();
    if (worker_.jobs().HasRunnableJob())
        installStarted_ = co_await run_.bInstallClick(stepsCancel_);
}

void Manager::btechSupportClick() {
    base::Result<std::string> bundle = install::BuildSupportBundle(state_.folders, log_.LogLines());
    if (!bundle.ok()) {
        // No bundle, so nothing to tell the user to send; the log keeps why.
        log_.WriteLog("Support bundle not written: " + bundle.message());
        return;
    }
    view_.ShowPrompt(PromptMode::Acknowledge, "Email",
                     install::SupportPromptText(settings_.SupportEmail, bundle.value()), "OK", "");
}

bool Manager::embedded() const {
    return !env_.args.empty() && env_.args[0] == "EMBED";
}

bool Manager::closeRequested() {
    if (busy()) {
        // The step unwinds (its requests are broken off at once), then the
        // window closes for good.
        closeWhenIdle_ = true;
        cancelSteps();
        return false;
    }
    bool mayClose = true;
    if (!state_.ShutdownDone && worker_.running() && worker_.command() == engine::cmdRunJobs) {
        try {
            mayClose = view_.ShowPrompt(PromptMode::Confirmation, "Cancel Installation",
                                        "Installations are still in progress. Are you sure you "
                                        "want to exit?",
                                        "YES", "NO") == 1;
        } catch (const std::exception& e) {
            // A prompt that cannot be shown must not keep the window open.
            log_.WriteLog("Close prompt failed: " + std::string(e.what()));
            mayClose = true;
        }
    }
    if (mayClose)
        worker_.cancel();
    return mayClose;
}

void Manager::closed() {
    // Closing goes on whatever fails; what failed is logged while the log is open.
    try {
        if (state_.ShutdownDone)
            return;
        pool_.stop();
        worker_.stop();
        // Released only once written: a failed write is not tried twice.
        base::Status written = installerIni_.flush();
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
