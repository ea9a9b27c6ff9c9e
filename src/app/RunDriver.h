#pragma once

#include "app/DiskSpace.h"
#include "app/ProcessState.h"
#include "app/ProductSettingsWriter.h"
#include "app/RunChecks.h"
#include "app/RunProgressDisplay.h"
#include "base/CancelToken.h"
#include "base/Result.h"
#include "base/Task.h"
#include "engine/RunFigures.h"

#include <functional>
#include <optional>
#include <string>

namespace pelorin::base {
class IniFile;
class Log;
} // namespace pelorin::base

namespace pelorin::engine {
class Requests;
class TbxDLThread;
} // namespace pelorin::engine

namespace pelorin::install {
class ElevatedInstall;
class PackageInstaller;
} // namespace pelorin::install

namespace pelorin::app {

class ConnectSequence;
class MainView;
class StatusLine;
class RunView;
struct ProgramSettings;

// The window's side of an installation run: Start Installation, Cancel and
// the 200 ms timer that shows the worker's progress and finishes the run.
class RunDriver final {
  public:
    using Opener = std::function<bool(const std::string& url)>;

    RunDriver(const ProgramSettings& settings, MainView& view, StatusLine& status, RunView& runView,
              base::Log& log, engine::TbxDLThread& worker, engine::Requests& requests,
              base::IniFile& installerIni, ProcessState& state, ConnectSequence& connect,
              install::PackageInstaller& installer, install::ElevatedInstall& elevated,
              Opener openWebPage, FreeSpaceProbe freeSpace = SystemFreeSpace);

    // Start Installation (Start Packaging in packaging mode). False when the
    // run did not start (a folder problem, or the licence was declined).
    // The licence text is fetched without holding the window.
    [[nodiscard]] base::Task<bool> bInstallClick(base::CancelToken cancel);
    // Cancel: asks the worker to stop; the timer sees the run end.
    void bCancelClick();
    // One tick of Timer1. Without statusLine the tick leaves the status line
    // to a step that is writing it (Connect).
    void onTimerTick(bool statusLine = true);

    // The elevated step of the last run that ended: an error when it ran and
    // did not reach its end (no step ran: OK).
    [[nodiscard]] const base::Status& elevatedStep() const { return elevatedStep_; }

    // Where the run in progress stands as a whole.
    [[nodiscard]] engine::RunFigures figures() const;

    // The licence agreement's built-in text.
    [[nodiscard]] static const std::string& BuiltInLicence();

  private:
    void showCaptions();
    void finishRun();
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
    install::PackageInstaller& installer_;
    install::ElevatedInstall& elevated_;
    Opener openWebPage_;
    RunChecks checks_;
    RunProgressDisplay progress_;

    const TroubleshootingSwitches troubleshooting_;
    bool InTimer_ = false;
    TickMarker marker_; // the step a failing tick was at
    base::Status elevatedStep_;
};

} // namespace pelorin::app
