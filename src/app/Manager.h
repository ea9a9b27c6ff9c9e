#pragma once

#include "app/ConnectSequence.h"
#include "app/InstallOptions.h"
#include "app/ProcessState.h"
#include "app/ProgramSettings.h"
#include "app/RunDriver.h"
#include "app/Startup.h"
#include "app/StartupChecks.h"
#include "app/StatusLine.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "engine/TbxDLThread.h"
#include "install/Uninstall.h"
#include "install/elevated/ElevatedInstall.h"
#include "install/elevated/ScriptRunner.h"
#include "install/package/PackageInstaller.h"

#include <memory>

class CredentialStore;
class MainView;
class RunView;

// The worker's HTTP settings: the manager's user agent, the extra CA file,
// and its redirect limit. The benchmark programs use them too, so that they
// measure the requests the manager sends.
[[nodiscard]] inline HttpClientSettings WorkerHttpSettings(std::string caFile) {
    return HttpClientSettings{std::string("Brennox PM4 ") + ManagerVersion, std::move(caFile), 25};
}

// The core of the main window (TformD): it owns the worker, the log, the
// settings objects and the process-wide values, and wires the pieces that do
// the work (start-up, Connect, install options, the run) to them and to the
// window. The window (or a test) supplies the views and forwards its events
// here.
class Manager final {
  public:
    // scripts: the runner of the elevated steps; empty for the platform's own.
    // freeSpace: the free bytes of a folder's file system (tests play a full disk).
    Manager(ProgramSettings settings, StartupEnvironment env, MainView& view, RunView& runView,
            CredentialStore& credentials, const Clock& clock = SystemClock(),
            std::unique_ptr<ScriptRunner> scripts = nullptr,
            FreeSpaceProbe freeSpace = SystemFreeSpace);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Window created. False when the program was ended (the view was told).
    bool create();
    // Window shown, up to the point where the window starts its timer. False
    // when the program ends instead (the view was told).
    bool shown();
    // Whether the window may close; asks the worker to cancel when it does.
    bool closeRequested();
    // Window closed: stops the worker, closes the log, writes installer.ini.
    void closed();

    // The first argument "EMBED" (exactly) starts Connect after start-up.
    [[nodiscard]] bool embedded() const;

    // Buttons and selectors of the window.
    void bConnectClick() { connect_.bConnectClick(); }
    // Install Options (withSender), or Connect's first-use call: confirmed
    // new options throw the last Connect away; sound data wanted again
    // connects and installs at once.
    void bOptionsClick(bool withSender);
    void RowActionChanged(int index, int item) { connect_.RowActionChanged(index, item); }
    void BulkClick(BulkAction action) { connect_.BulkClick(action); }
    bool bInstallClick() { return run_.bInstallClick(); }
    void bCancelClick() { run_.bCancelClick(); }
    // One tick of the 200 ms timer.
    void onTimerTick() { run_.onTimerTick(); }
    // Uninstall: everything the product put on the computer goes, then the window closes.
    void bUninstallClick() { (void)uninstall_.bUninstallClick(); }
    // Email Tech Support: the logs and settings into a zip in Documents.
    void btechSupportClick();

    [[nodiscard]] const ProgramSettings& settings() const { return settings_; }
    [[nodiscard]] const ProcessState& state() const { return state_; }
    [[nodiscard]] const StartupDisplay& display() const { return startup_.display(); }
    [[nodiscard]] const Startup& startup() const { return startup_; }
    [[nodiscard]] const ConnectSequence& connection() const { return connect_; }
    [[nodiscard]] const RunDriver& runDriver() const { return run_; }
    [[nodiscard]] InstallOptions& options() { return options_; }
    [[nodiscard]] TbxDLThread& worker() { return worker_; }
    [[nodiscard]] const IniFile& installerIni() const { return installerIni_; }
    [[nodiscard]] const Log& log() const { return log_; }
    [[nodiscard]] const IniFile& PMIni() const { return PMIni_; }
    [[nodiscard]] const std::string& LastStatus() const { return status_.LastStatus(); }

  private:
    const ProgramSettings settings_;
    const StartupEnvironment env_;
    MainView& view_;
    RunView& runView_;
    CredentialStore& credentials_;

    Log log_;
    ProcessState state_;
    IniFile installerIni_; // InstallerIni: opened by the start-up, written at close
    IniFile PMIni_;        // global settings fetched at start-up; memory only
    StatusLine status_;
    TbxDLThread worker_;
    InstallOptions options_;
    ConnectSequence connect_;
    Startup startup_;
    PackageInstaller installer_;
    std::unique_ptr<ScriptRunner> scripts_;
    ElevatedInstall elevated_;
    RunDriver run_;
    StartupChecks checks_;
    Uninstall uninstall_;
};
