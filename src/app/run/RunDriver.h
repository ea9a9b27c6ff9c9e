#pragma once

#include "app/ProcessState.h"
#include "app/run/DiskSpace.h"
#include "app/run/ProductSettingsWriter.h"
#include "app/run/RunChecks.h"
#include "app/run/RunProgressDisplay.h"
#include "base/CancelToken.h"
#include "base/Fwd.h"
#include "base/Result.h"
#include "base/Task.h"
#include "engine/Fwd.h"
#include "engine/worker/RunFigures.h"
#include "engine/worker/RunResult.h"
#include "install/Fwd.h"
#include "model/Fwd.h"

#include <functional>
#include <optional>
#include <string>

namespace pelorin::app {

class ConnectSequence;
class MainView;
class StatusLine;
class RunView;
struct ProgramSettings;

// What the window does when a run starts and when it is over (the buttons
// of those moments come from the program's phase).
struct RunHooks {
    std::function<void()> started;
    std::function<void()> ended;
};

// The window's side of an installation run: Start Installation, Cancel, the
// 200 ms timer that shows the run's progress, and the run's end when its
// result arrives.
class RunDriver final {
  public:
    using Opener = std::function<bool(const std::string& url)>;

    // jobs: the window's job table; a run gets a copy and gives its outcome back.
    RunDriver(const ProgramSettings& settings, MainView& view, StatusLine& status, RunView& runView,
              base::Log& log, engine::TbxDLThread& worker, engine::Requests& requests,
              base::IniFile& installerIni, ProcessState& state, ConnectSequence& connect,
              model::JobTable& jobs, install::ElevatedInstall& elevated, Opener openWebPage,
              RunHooks hooks, FreeSpaceProbe freeSpace = engine::SystemFreeBytes);

    // Start Installation (Start Packaging in packaging mode). False when the
    // run did not start (a folder problem, the licence was declined, or
    // cancel). The licence text is fetched without holding the window; the
    // run then ends when cancel does.
    [[nodiscard]] base::Task<bool> bInstallClick(base::CancelToken cancel);
    // Cancel: the run (or its preparation) is asked to stop; its result
    // still arrives.
    void bCancelClick() { cancel_.cancel(); }
    // One tick of Timer1: it only draws. Without statusLine the tick leaves
    // the status line to a step that is writing it (Connect).
    void onTimerTick(bool statusLine = true);
    // The rows as the last run left them (a Connect cancelled after a run
    // puts them back): their selectors give way to the run's texts again.
    void showLastRun();
    // A run is going on: started and its result not yet handled.
    [[nodiscard]] bool running() const { return running_; }

    // The elevated step of the last run that ended: an error when it ran and
    // did not reach its end (no step ran: OK).
    [[nodiscard]] const base::Status& elevatedStep() const { return elevatedStep_; }
    // The error text of the last run that ended (CR LF before every entry).
    [[nodiscard]] const std::string& errors() const { return errors_; }
    // How the last run that ended ended, as the status line says it.
    [[nodiscard]] const std::string& endText() const { return endText_; }

    // Where the run in progress stands as a whole.
    [[nodiscard]] engine::RunFigures figures() const;

    // The licence agreement's built-in text.
    [[nodiscard]] static const std::string& BuiltInLicence();

  private:
    void showCaptions();
    void finishRun(engine::RunResult result);
    void showFinalRows();
    [[nodiscard]] base::Task<bool> licenceAccepted(base::CancelToken cancel);
    [[nodiscard]] bool enoughSpace(const SpaceNeeded& need);

    const ProgramSettings& settings_;
    MainView& view_;
    StatusLine& status_;
    RunView& runView_;
    base::Log& log_;
    engine::TbxDLThread& worker_;
    engine::Requests& requests_;
    base::IniFile& installerIni_;
    ProcessState& state_;
    ConnectSequence& connect_;
    model::JobTable& jobs_;
    install::ElevatedInstall& elevated_;
    Opener openWebPage_;
    RunHooks hooks_;
    RunChecks checks_;
    RunProgressDisplay progress_;

    const TroubleshootingSwitches troubleshooting_;
    bool InTimer_ = false;
    TickMarker marker_; // the step a failing tick was at
    base::Status elevatedStep_;
    base::CancelToken cancel_; // of the last Start
    bool running_ = false;
    std::string errors_;
    std::string endText_;
};

} // namespace pelorin::app
