#pragma once

#include "app/ControlStates.h"
#include "app/InstallOptions.h"
#include "app/Phase.h"
#include "app/ProcessState.h"
#include "app/ProgramSettings.h"
#include "app/StatusLine.h"
#include "app/Uninstall.h"
#include "app/connect/ConnectSequence.h"
#include "app/run/RunDriver.h"
#include "app/run/RunEndNotice.h"
#include "app/startup/Startup.h"
#include "app/startup/StartupChecks.h"
#include "base/CancelToken.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/QueueLoop.h"
#include "base/Task.h"
#include "engine/http/CurlShare.h"
#include "engine/http/RequestPool.h"
#include "engine/http/Requests.h"
#include "engine/worker/TbxDLThread.h"
#include "install/elevated/ElevatedInstall.h"
#include "install/elevated/ScriptRunner.h"
#include "install/ledger/Ledger.h"
#include "install/package/PackageInstaller.h"
#include "install/run/PackageRun.h"

#include <chrono>
#include <functional>
#include <memory>

namespace pelorin::app {

class CredentialStore;
class DesktopNotifier;
class MainView;
class RunView;

// The worker's HTTP settings: the manager's user agent, the extra CA file,
// its redirect limit, and a share of TLS sessions and name lookups for every
// transfer made with them (or a copy of them). The benchmark programs use
// them too, so that they measure the requests the manager sends.
[[nodiscard]] inline engine::HttpClientSettings WorkerHttpSettings(std::string caFile) {
    engine::HttpClientSettings http{std::string("Brennox PM4 ") + ManagerVersion,
                                    std::move(caFile), 25};
    http.share = engine::CurlShare::Create();
    return http;
}

// The core of the main window (TformD): it owns the worker, the request
// pool, the log, the settings objects and the process-wide values, and wires
// the pieces that do the work (start-up, Connect, install options, the run)
// to them and to the window. The window (or a test) supplies the views and
// forwards its events here.
//
// The window's thread never waits on the network: a button that needs
// answers starts a step (a Task) that goes on as they arrive through the
// event loop, and a run hands its result to that loop when it ends. The
// window gives its own loop; without one (the command line, the tests) the
// manager keeps a loop of its own, which settle() runs.
//
// What may happen when is decided by one value, the program's phase: every
// user action goes through its table (a refused action changes nothing), and
// every control's state is drawn from it (MainView::showControls).
class Manager final {
  public:
    // scripts: the runner of the elevated steps; empty for the platform's own.
    // freeSpace: the free bytes of a folder's file system (tests play a full disk).
    // loop: the window's event loop; none: the manager's own.
    // notifier: tells the desktop how a long run ended; none: nobody is told.
    Manager(ProgramSettings settings, StartupEnvironment env, MainView& view, RunView& runView,
            CredentialStore& credentials, const base::Clock& clock = base::SystemClock(),
            std::unique_ptr<install::ScriptRunner> scripts = nullptr,
            FreeSpaceProbe freeSpace = engine::SystemFreeBytes, base::EventLoop* loop = nullptr,
            DesktopNotifier* notifier = nullptr);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Window created: then(true) when the window may be shown, then(false)
    // when the program was ended (the view was told). Called on the loop.
    void create(std::function<void(bool)> then);
    // Window shown, up to the point where the window starts its timer:
    // then(false) when the program ends instead (the view was told).
    void shown(std::function<void(bool)> then);
    // Whether the window may close; asks the worker to cancel when it does.
    // While a step is going on it is cancelled instead, and the window is
    // closed (closeWindow) as soon as the step has ended.
    bool closeRequested();
    // Window closed: stops the worker, closes the log, writes installer.ini.
    void closed();

    // The first argument "EMBED" (exactly) starts Connect after start-up.
    [[nodiscard]] bool embedded() const;

    // A step (Connect, the start-up checks, the start of a run) is going on.
    // A run is no step: it goes on until its result arrives (runDriver()).
    [[nodiscard]] bool busy() const { return busy_ > 0; }
    [[nodiscard]] Phase phase() const { return phase_.phase(); }
    // The controls as the phase draws them now.
    [[nodiscard]] ControlStates controls() const;
    // Breaks off every step that is going on (the window is going).
    void cancelSteps();
    // Without a window's loop: runs the manager's own until no step is going
    // on (every request ends by itself, so this ends too). When interrupted
    // (looked at between tasks) turns true, the steps are cancelled and
    // settle waits for them to unwind.
    void settle(const std::function<bool()>& interrupted = {});
    // Without a window's loop: runs the manager's own for up to `time`, or
    // until done() holds.
    void settleFor(std::chrono::milliseconds time, const std::function<bool()>& done = {});

    // Buttons and selectors of the window.
    void bConnectClick();
    // Install Options (withSender), or Connect's first-use call: confirmed
    // new options throw the last Connect away; sound data wanted again
    // connects and installs at once.
    void bOptionsClick(bool withSender);
    void RowActionChanged(int index, int item);
    void BulkClick(model::BulkAction action);
    // Start Installation; installStarted() tells, once the step has ended,
    // whether the run started.
    void bInstallClick();
    [[nodiscard]] bool installStarted() const { return installStarted_; }
    // How the last Connect ended.
    [[nodiscard]] ConnectOutcome lastConnect() const { return lastConnect_; }
    // Cancel: Connect while it runs, else the installation run.
    void bCancelClick();
    // One tick of the 200 ms timer.
    void onTimerTick() { run_.onTimerTick(!connect_.Connecting()); }
    // Uninstall: everything the product put on the computer goes, then the window closes.
    void bUninstallClick();
    // Email Tech Support: the logs and settings into a zip in Documents.
    void btechSupportClick();

    [[nodiscard]] const ProgramSettings& settings() const { return settings_; }
    [[nodiscard]] const ProcessState& state() const { return state_; }
    [[nodiscard]] const StartupDisplay& display() const { return startup_.display(); }
    [[nodiscard]] const Startup& startup() const { return startup_; }
    [[nodiscard]] const ConnectSequence& connection() const { return connect_; }
    [[nodiscard]] const RunDriver& runDriver() const { return run_; }
    [[nodiscard]] InstallOptions& options() { return options_; }
    [[nodiscard]] engine::TbxDLThread& worker() { return worker_; }
    // The job table of the last Connect: the app's own; a run works on a copy
    // and gives its outcome back when it ends.
    [[nodiscard]] const model::JobTable& jobs() const { return jobs_; }
    [[nodiscard]] const base::IniFile& installerIni() const { return installerIni_; }
    [[nodiscard]] const base::Log& log() const { return log_; }
    [[nodiscard]] const base::IniFile& PMIni() const { return PMIni_; }
    [[nodiscard]] const std::string& LastStatus() const { return status_.LastStatus(); }

  private:
    // Starts step; after (if any) runs once it has ended and no longer counts as busy.
    void spawn(base::Task<> step, std::function<void()> after = {});
    // Whether the phase takes the action now (the controls are drawn again).
    bool act(UserAction action);
    void on(PhaseEvent event);
    void redraw();
    [[nodiscard]] ControlContext context() const;
    [[nodiscard]] base::Task<> createSteps(bool& created);
    [[nodiscard]] base::Task<> shownSteps(bool& goOn);
    [[nodiscard]] base::Task<> connectSteps();
    [[nodiscard]] base::Task<> optionsSteps();
    [[nodiscard]] base::Task<> installSteps();

    const ProgramSettings settings_;
    const StartupEnvironment env_;
    MainView& view_;
    RunView& runView_;
    CredentialStore& credentials_;

    base::Log log_;
    ProcessState state_;
    base::IniFile installerIni_; // InstallerIni: opened by the start-up, written at close
    base::IniFile PMIni_;        // global settings fetched at start-up; memory only
    StatusLine status_;
    base::QueueLoop ownLoop_;
    base::EventLoop& loop_;
    engine::RequestPool pool_;
    engine::Requests requests_;
    engine::TbxDLThread worker_;
    model::JobTable jobs_;
    InstallOptions options_;
    ConnectSequence connect_;
    Startup startup_;
    install::PackageInstaller installer_;
    // Opened by the start-up; written by the run's unpacking, one package at a time.
    install::Ledger ledger_;
    install::PackageRun packageRun_;
    std::unique_ptr<install::ScriptRunner> scripts_;
    install::ElevatedInstall elevated_;
    RunEndNotice runEndNotice_;
    RunDriver run_;
    StartupChecks checks_;
    Uninstall uninstall_;

    ProgramPhase phase_;
    int busy_ = 0;
    bool closeWhenIdle_ = false;
    bool uninstallAvailable_ = false; // something is installed
    bool installStarted_ = false;
    ConnectOutcome lastConnect_ = ConnectOutcome::Undone;
    bool created_ = false;
    bool shownGoesOn_ = false;
    // The program's: cancels the steps other than Connect (which has its
    // own) and the run when the window closes.
    base::CancelToken stepsCancel_;
    // The last Start's, a child of the program's: Cancel during the licence
    // fetch or the run.
    base::CancelToken startCancel_;
};

} // namespace pelorin::app
