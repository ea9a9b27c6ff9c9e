#include "app/run/RunDriver.h"

#include "app/MainView.h"
#include "app/ProgramSettings.h"
#include "app/StatusLine.h"
#include "app/connect/ConnectSequence.h"
#include "app/run/RunOutcome.h"
#include "app/run/RunView.h"
#include "app/run/ServedLicence.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "engine/http/Requests.h"
#include "engine/worker/TbxDLThread.h"
#include "install/elevated/ElevatedInstall.h"
#include "install/ledger/LedgerPlacements.h"
#include "install/run/InstallRecord.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

namespace pelorin::app {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::string& RunDriver::BuiltInLicence() {
    static const std::string text =
        "PELORIN 4 END-USER LICENCE AGREEMENT\n"
        "\n"
        "This agreement is between you and the maker of Pelorin 4. By clicking \"I Agree\" you "
        "accept it for the software, sound data and documents that this manager installs.\n"
        "\n"
        "1. Licence. You may install and use the software on computers that you own or "
        "control, for making music of your own, commercially or not. The sounds you make with "
        "it are yours.\n"
        "\n"
        "2. Customer key. Your customer key is personal. Do not share it or publish it; it "
        "identifies your account when the manager downloads your products.\n"
        "\n"
        "3. Restrictions. You may not sell, rent, lend or pass on the software or its sound "
        "data on its own, nor reverse engineer it except where the law allows it.\n"
        "\n"
        "4. Updates. The manager may download and install updates of the software and of "
        "itself. Installing an update may change or remove earlier files of the software.\n"
        "\n"
        "5. No warranty. The software is provided as it is. To the extent the law allows, the "
        "maker is not liable for loss of data, profits or work arising from its use. Keep "
        "copies of your projects.\n"
        "\n"
        "6. End. This licence ends if you break its terms; you must then remove the software.\n"
        "\n"
        "If you do not agree, click \"Cancel Installation\": nothing is installed.";
    return text;
}

// The references are kept, not copied, so what they refer to must outlive the driver. checks_ and
// progress_ work on the same view, log, worker and job table as the driver itself.
RunDriver::RunDriver(const ProgramSettings& settings, MainView& view, StatusLine& status,
                     RunView& runView, base::Log& log, engine::TbxDLThread& worker,
                     engine::Requests& requests, base::IniFile& installerIni, ProcessState& state,
                     ConnectSequence& connect, model::JobTable& jobs,
                     install::ElevatedInstall& elevated, Opener openWebPage, RunHooks hooks,
                     FreeSpaceProbe freeSpace)
    : settings_(settings), view_(view), status_(status), runView_(runView), log_(log),
      worker_(worker), requests_(requests), installerIni_(installerIni), state_(state),
      connect_(connect), jobs_(jobs), elevated_(elevated), openWebPage_(std::move(openWebPage)),
      hooks_(std::move(hooks)), checks_(view, log, std::move(freeSpace)),
      progress_(view, runView, worker, jobs, state, connect) {}

base::Task<bool> RunDriver::bInstallClick(base::CancelToken cancel) {
    model::Folders& folders = state_.folders;
    const bool packaging = state_.switches.CreateOffline;
    cancel_ = cancel;
    elevatedStep_ = {};
    if (!checks_.prepareDataFolder(folders, packaging))
        co_return false;

    // Looked at once: deciding whether a cached file is reused reads it.
    const SpaceNeeded need =
        SpaceForRun(jobs_, folders.Cache, packaging, state_.OfflineMode,
                    [this, packaging](const std::string& package) {
                        return install::RecordedVersion(installerIni_, package, packaging);
                    });
    if (!enoughSpace(need))
        co_return false;
    if (!installerIni_.readBool("General", "LicenseAgreed", false)) {
        const bool agreed = co_await licenceAccepted(cancel);
        if (!agreed)
            co_return false;
    }
    if (cancel.cancelled())
        co_return false;

    running_ = true;
    if (hooks_.started)
        hooks_.started();
    // From here until the next Connect the rows only show the run.
    runView_.lockRowSelectors();

    if (!packaging) {
        WriteProductSettings(folders, troubleshooting_,
                             installerIni_.readBool("General", "UsePL3", false), log_);
        base::CreateFolder(folders.Product + "/data/3dkit/materials/cache");
        base::CreateFolder(folders.Product + "/logs");
    }
    progress_.startRun(static_cast<std::int64_t>(need.download));
    worker_.zeroCurrentBytes();
    runView_.setProgressBar(0);
    // The result comes back on the window's loop, where the run ends.
    base::EventLoop& loop = requests_.loop();
    const bool started =
        worker_.startRun(jobs_.copySlots(), cancel, [this, &loop](engine::RunResult result) {
            loop.post(
                [this, result = std::move(result)]() mutable { finishRun(std::move(result)); });
        });
    if (!started) {
        // Only a run whose result has not been handled yet can be in the
        // way, and the phase lets no second Start through while one is.
        log_.WriteLog("A run is still going on; this one did not start.");
        running_ = false;
        if (hooks_.ended)
            hooks_.ended();
        co_return false;
    }
    co_return true;
}

// Reads the same UsePL3 entry as the product settings step, so the space is checked for the sound
// folder that is then written there.
bool RunDriver::enoughSpace(const SpaceNeeded& need) {
    return checks_.enoughSpace(need, state_.folders,
                               installerIni_.readBool("General", "UsePL3", false));
}

// An empty text makes the dialog show the built-in agreement. That is the case offline, when the
// fetch fails and when the served text is not fit to replace it.
base::Task<bool> RunDriver::licenceAccepted(base::CancelToken cancel) {
    std::string text;
    if (!state_.OfflineMode) {
        engine::TextAnswer fetched =
            co_await requests_.text(settings_.StaticContentUrl + "pl4license.rtf", cancel);
        if (cancel.cancelled())
            co_return false;
        if (fetched.ok() && ServedLicenceReplaces(fetched.value()))
            text = std::move(fetched).value();
    }
    if (!runView_.showLicence(text))
        co_return false;
    // Agreed once, agreed for good: later installations start without the dialog.
    (void)installerIni_.writeBool("General", "LicenseAgreed", true);
    // A failed write does not undo the agreement for this run; it is only logged.
    if (base::Status written = installerIni_.flush(); !written.ok())
        log_.WriteLog("Cannot write installer settings: " + written.message());
    co_return true;
}

// Captions are refreshed on every tick, even with no run; the rest needs a running worker.
// InTimer_ turns away a tick that arrives while another is still drawing.
void RunDriver::onTimerTick(bool statusLine) {
    try {
        showCaptions();
    } catch (const std::exception& e) {
        log_.WriteLog("Timer Error!");
        return;
    }
    if (!worker_.running() || InTimer_)
        return;
    InTimer_ = true;
    try {
        if (running_)
            progress_.showRows(marker_);
        // Replaces the last slot showRows named, so a failure in the status line reads "ERROR
        // @State Check: ..." rather than blaming a slot.
        marker_ = {"State Check", std::nullopt};
        if (statusLine)
            progress_.showStatusLine();
    } catch (const std::exception& e) {
        view_.showStatusError("ERROR @" + marker_.text() + ": " + e.what());
    }
    // Reached after a caught failure too; otherwise no later tick would draw progress.
    InTimer_ = false;
}

void RunDriver::showCaptions() {
    RunCaptions c;
    const bool packaging = state_.switches.CreateOffline;
    const bool offline = state_.OfflineMode;
    c.install = packaging ? "Start Packaging" : "Start Installation";
    c.connect = offline ? "Load Install" : "Connect";
    const std::string key = view_.keyText();
    if (offline)
        c.hint = "Click LOAD INSTALL to begin...";
    else if (!key.empty())
        c.hint = "Click CONNECT to begin...";
    else
        c.hint = "Copy && paste your customer key from your delivery email into the box above "
                 "and click [Connect]...";
    // A key of 10 characters stays readable, one of 11 is masked.
    c.keyMasked = key.size() > 10;
    runView_.setCaptions(c);
    runView_.blinkHint();
}

void RunDriver::showLastRun() {
    runView_.lockRowSelectors();
    showFinalRows();
}

void RunDriver::showFinalRows() {
    // As a tick would show them, with a failure told the way a tick tells it.
    TickMarker marker;
    try {
        progress_.showRows(marker);
    } catch (const std::exception& e) {
        view_.showStatusError("ERROR @" + marker.text() + ": " + e.what());
    }
    // Comes last because showRows sets the bar itself.
    runView_.setProgressBar(std::nullopt);
}

engine::RunFigures RunDriver::figures() const {
    return progress_.figures();
}

void RunDriver::finishRun(engine::RunResult result) {
    // The jobs as the run left them are the window's again; the rows show
    // them one last time.
    jobs_.restoreSlots(result.jobs);
    errors_ = result.errors;
    progress_.runEnded();
    showFinalRows();
    status_.SetCustomer("Logged out");

    install::StagedArchives staged{result.staged.plugins, result.staged.application, {}};
    for (const engine::StagedBundle& bundle : result.staged.aax)
        staged.AaxBundles.push_back(bundle.name);
    bool placed = false;
    if (result.staged.any()) {
        elevatedStep_ = elevated_.RunElevatedPluginInstall(staged);
        placed = elevatedStep_.ok();
        install::ForgetRemovedBundles(state_.folders, elevated_.removedUserBundles(), log_);
        if (!base::FolderExists(state_.folders.Applications + "/Pelorin4.app"))
            openWebPage_(settings_.ReleaseNoteUrl);
    }
    // An AAX bundle is in place when the step succeeded and put it into the
    // AAX folder (which may have gone since start-up); the others go with
    // the step.
    std::vector<engine::StagedBundle> bundlesLeft;
    for (const engine::StagedBundle& bundle : result.staged.aax)
        if (!placed || !base::FolderExists(state_.folders.AAX + "/" + bundle.name)) {
            bundlesLeft.push_back(bundle);
            log_.WriteLog(BundleLeftText(bundle));
        }
    const auto jobPlaced = [&](const model::TbxDownload& job) {
        return placed &&
               std::none_of(bundlesLeft.begin(), bundlesLeft.end(),
                            [&](const engine::StagedBundle& b) { return b.package == job.dName; });
    };
    // Where the step put each placed package's bundles, for the uninstall.
    if (placed) {
        std::vector<install::StagedPlacement> placements;
        for (std::size_t slot = 0; slot < model::JobTable::SlotCount && jobs_[slot].InUse; ++slot) {
            const model::TbxDownload& job = jobs_[slot];
            if (job.awaitsElevatedStep == model::StagedRecord::None || !jobPlaced(job))
                continue;
            if (job.Target == "MACPL")
                placements.push_back({job.dName, "pl4_plugins.zip", {}});
            else if (job.Target == "MACAPP")
                placements.push_back({job.dName, "pl4_aps.zip", {}});
            install::StagedPlacement aax{job.dName, "pl4_aax.zip", {}};
            for (const engine::StagedBundle& bundle : result.staged.aax)
                if (bundle.package == job.dName)
                    aax.aaxBundles.push_back(bundle.name);
            if (!aax.aaxBundles.empty())
                placements.push_back(std::move(aax));
        }
        install::RecordPlacements(state_.folders, placements, log_);
    }
    // The staged packages count as installed only now that the step has put
    // them in place; otherwise their rows end failed and nothing is recorded.
    const std::vector<std::string> notPlaced =
        install::SettleStagedJobs(jobs_, installerIni_, jobPlaced, log_);
    if (!notPlaced.empty())
        showFinalRows();
    // The status line says how the run ended, as the worker's last action,
    // which the timer keeps drawing until Connect or the options replace
    // it; a cancelled Connect after the run puts it back too.
    endText_ =
        RunEndText(jobs_, state_.switches.CreateOffline, result.cancelled, result.connectionLost);
    if (result.cancelled || result.connectionLost)
        log_.WriteLog(endText_);
    worker_.setLastAction(endText_);
    status_.SetStatus(endText_);

    running_ = false;
    if (hooks_.ended)
        hooks_.ended();
    ShowRunErrors(view_,
                  RunErrorsText(result.errors, elevatedStep_, staged, notPlaced, bundlesLeft));
}

} // namespace pelorin::app
