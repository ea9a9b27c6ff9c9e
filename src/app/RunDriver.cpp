/*
 * Carries a run from the Start click to its result. bInstallClick goes through the folder, disk
 * space and licence checks in that order, and only when all have passed does it lock the rows and
 * start the worker. From then on onTimerTick does the work: it polls the worker's command, redraws
 * rows and bar, and calls finishRun when the command reads cmdRunDone. finishRun runs the elevated
 * step for staged archives, settles their jobs and reports errors. The download size found by the
 * space check stays in runDownloadBytes_, and figures() measures progress against it.
 */
#include "app/RunDriver.h"

#include "app/ConnectSequence.h"
#include "app/MainView.h"
#include "app/ProgramSettings.h"
#include "app/RunView.h"
#include "app/ServedLicence.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/InstallRecord.h"
#include "engine/Requests.h"
#include "engine/TbxDLThread.h"
#include "install/elevated/ElevatedInstall.h"
#include "install/package/PackageInstaller.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

// Expects at least one of the two flags to be set: with neither, the text would still name the
// application.
std::string NotPlacedText(const StagedArchives& staged) {
    if (staged.PluginArchiveStaged && staged.APSArchiveStaged)
        return "The plug-ins and the application were not installed.";
    return staged.PluginArchiveStaged ? "The plug-ins were not installed."
                                      : "The application was not installed.";
}

} // namespace

// The text is built on the first call and lives until the program ends, so a caller may hold on to
// the reference.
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

RunDriver::RunDriver(const ProgramSettings& settings, MainView& view, RunView& runView, Log& log,
                     TbxDLThread& worker, Requests& requests, IniFile& installerIni,
                     ProcessState& state, ConnectSequence& connect, PackageInstaller& installer,
                     ElevatedInstall& elevated, Opener openWebPage, FreeSpaceProbe freeSpace)
    : settings_(settings), view_(view), runView_(runView), log_(log), worker_(worker),
      requests_(requests), installerIni_(installerIni), state_(state), connect_(connect),
      installer_(installer), elevated_(elevated), openWebPage_(std::move(openWebPage)),
      freeSpace_(std::move(freeSpace)) {}

// The result is true only once the worker has been told to run. Every false comes before the rows
// are locked and before product settings are written, though the folders made and the new cache
// path stay. It is a coroutine because the licence fetch may have to wait.
Task<bool> RunDriver::bInstallClick(CancelToken cancel) {
    Folders& folders = state_.folders;
    const bool packaging = state_.switches.CreateOffline;
    // finishRun reads both the staged flags and elevatedStep_, but sets elevatedStep_ only when
    // something was staged. Without this reset, a run that stages nothing would report the failure
    // of an earlier run again.
    installer_.clearStagedFlags();
    elevatedStep_ = {};
    if (!FolderExists(folders.Data))
        CreateFolder(folders.Data);
    // The cache path is derived anew from the data folder at each start and must be set before the
    // trial write and the space check, which both use it.
    folders.Cache = FixPath(folders.Data + "/cache");
    CreateFolder(folders.Cache);
    if (packaging)
        CreateFolder(folders.OfflineFolder());

    // The results of the folder calls above are not looked at. This trial write answers for the
    // data and cache folders together: it fails if the cache folder is missing or cannot be
    // written to.
    const std::string testFile = folders.Cache + "/test.txt";
    if (!WriteFileAtomic(testFile, "TEST\n").ok() || !FileExists(testFile)) {
        view_.ShowPrompt(PromptMode::Acknowledge, "Folder Error",
                         "There is a problem accessing your chosen data folder. Please "
                         "change/verify the folder under " +
                             InQuotes("Install Options"),
                         "OK", "");
        co_return false;
    }
    // With ec passed in, a failed removal raises no filesystem error, so a leftover test file does
    // not stop the run.
    std::error_code ec;
    std::filesystem::remove(testFile, ec);

    // Looked at once: deciding whether a cached file is reused reads it.
    const SpaceNeeded need =
        SpaceForRun(worker_.jobs(), folders.Cache, packaging, state_.OfflineMode,
                    [this](const std::string& package) {
                        // A package with no entry is passed on as -1, which stays distinct from a
                        // recorded 0.
                        return installerIni_.readInteger("Packages", package, -1);
                    });
    // The space check comes before the licence, so a full disk ends the start without a download
    // or a dialog.
    if (!enoughSpace(need))
        co_return false;
    if (!installerIni_.readBool("General", "LicenseAgreed", false)) {
        const bool agreed = co_await licenceAccepted(cancel);
        if (!agreed)
            co_return false;
    }

    RunButtons started;
    started.cancel = true;
    started.uninstall = false;
    started.install = false;
    started.installGlow = true;
    started.skipAllVisible = started.reinstallAllVisible = started.repairAllVisible = false;
    runView_.setButtons(started);
    // From here until the next Connect the rows only show the run.
    connect_.lockRows();
    runView_.lockRowSelectors();

    // Packaging leaves the product's settings and folders on this computer as they are.
    if (!packaging) {
        writeProductSettings();
        CreateFolder(folders.Product + "/data/3dkit/materials/cache");
        CreateFolder(folders.Product + "/logs");
    }
    // This amount was worked out before the first download, so files that reach the cache during
    // the run do not shrink the total that progress is measured against.
    runDownloadBytes_ = static_cast<std::int64_t>(need.download);
    worker_.runJobs();

    RunButtons running;
    running.options = false;
    runView_.setButtons(running);
    runView_.setProgressBar(0);
    worker_.zeroCurrentBytes();
    co_return true;
}

// A run that stops half way for want of space leaves the user with half an
// installation: the selected jobs' needs are checked against the free space
// of the file systems that take them: the cache folder's for the downloads,
// the installer folder's for the staged plug-in and application archives,
// and the one that takes what is unpacked. Most of that is sound data, which
// may live on another disk (the previous generation's data folder), so the
// sound folder stands for it. Folders on one file system share its space.
bool RunDriver::enoughSpace(const SpaceNeeded& need) {
    const Folders& folders = state_.folders;
    const std::string& unpackedInto =
        folders.SoundDataRoot(installerIni_.readBool("General", "UsePL3", false));
    struct Disk {
        std::string folder;
        std::uint64_t needed;
    };
    std::vector<Disk> disks;
    // Needs on one file system are added up: 3 GB to unpack and 2 GB to download become one entry
    // of 5 GB, which 4 GB free cannot take although each part alone would fit. The first folder
    // entered names the disk in the log and the prompt, so a shared disk is named by the sound
    // folder.
    for (const Disk& wanted :
         {Disk{unpackedInto, need.unpacked}, Disk{folders.Cache, need.download},
          Disk{folders.Installer, need.staged}}) {
        auto same = std::find_if(disks.begin(), disks.end(), [&](const Disk& disk) {
            return SameFileSystem(disk.folder, wanted.folder);
        });
        if (same != disks.end())
            same->needed += wanted.needed;
        else
            disks.push_back(wanted);
    }
    // The first disk that is short ends the check; a second one would be reported only at the next
    // attempt.
    for (const Disk& disk : disks) {
        if (disk.needed == 0)
            continue;
        const std::optional<std::uint64_t> free = freeSpace_(disk.folder);
        // A probe that gives no figure does not block the run, and exactly the needed amount
        // counts as enough.
        if (!free || *free >= disk.needed)
            continue;
        log_.WriteLog("Not enough disk space: " + std::to_string(disk.needed) + " bytes needed, " +
                      std::to_string(*free) + " free [" + disk.folder + "]");
        // The free space is cut down to whole megabytes of 1,000,000 bytes: 1,999,999 bytes free
        // are shown as 1 MB.
        view_.ShowPrompt(
            PromptMode::Acknowledge, "DISK SPACE",
            "This installation needs about " + std::to_string(Megabytes(disk.needed)) +
                " MB of free disk space, but only " + std::to_string(*free / 1'000'000) +
                " MB are free on the disk that holds " + disk.folder +
                ".\r\n\r\nPlease make room and click " + InQuotes("Start Installation") + " again.",
            "OK", "");
        return false;
    }
    return true;
}

// False means that the user declined or cancelled. A failed fetch does not refuse the run:
// offline, after a failed fetch, or when ServedLicenceReplaces turns the answer down, showLicence
// is given an empty text.
Task<bool> RunDriver::licenceAccepted(CancelToken cancel) {
    std::string text;
    if (!state_.OfflineMode) {
        TextAnswer fetched =
            co_await requests_.text(settings_.StaticContentUrl + "pl4license.rtf", cancel);
        // Tested before the answer is used, so a Cancel during the fetch ends the start without
        // showing the dialog.
        if (cancel.cancelled())
            co_return false;
        if (fetched.ok() && ServedLicenceReplaces(fetched.value()))
            text = std::move(fetched).value();
    }
    if (!runView_.showLicence(text))
        co_return false;
    // Agreed once, agreed for good: later installations start without the dialog.
    (void)installerIni_.writeBool("General", "LicenseAgreed", true);
    // A failure to save is only logged and the run goes on, since the user has agreed.
    if (Status written = installerIni_.flush(); !written.ok())
        log_.WriteLog("Cannot write installer settings: " + written.message());
    co_return true;
}

// If the existing file cannot be read, nothing is written and the run still goes on. The changes
// are made in memory first and saved by the single flush at the end.
void RunDriver::writeProductSettings() {
    const Folders& folders = state_.folders;
    const TroubleshootingSwitches& t = troubleshooting_;
    IniFile product;
    if (Status read = product.open(folders.ProductIniPath()); !read.ok()) {
        log_.WriteLog("Cannot update product settings: " + read.message());
        return;
    }
    const bool usePL3 = installerIni_.readBool("General", "UsePL3", false);
    // The results are collected and logged together, so one value that cannot be written does not
    // keep the others from being tried.
    std::vector<Status> writes;
    writes.push_back(product.writeString(
        "General", "SoundFolder", usePL3 ? folders.PreviousVersionData : folders.Data + "/data"));
    // A key whose condition is false is removed, so that a value from an earlier run does not
    // linger.
    auto setOrRemove = [&](const char* key, bool set, const std::string& value) {
        if (set)
            writes.push_back(product.writeString("General", key, value));
        else
            product.removeKey("General", key);
    };
    setOrRemove("DPIXOverride", t.UseDPIX, std::to_string(t.DPIXOverride));
    setOrRemove("GFX_DXS", t.GFX_DXS, "1");
    writes.push_back(product.writeString("General", "APSMode", t.APSMode ? "1" : "0"));
    setOrRemove("GFX_DX9", t.GFX_DX9, "1");
    // This switch and SOT work the other way round: switched on they leave no key, switched off
    // they write "0".
    setOrRemove("GFX_D2D", !t.GFX_D2D, "0");
    // Only 1 is passed on as 1; every other value, such as 2, is written as 0.
    writes.push_back(product.writeInteger("General", "PriorityMode", t.PriorityMode == 1 ? 1 : 0));
    setOrRemove("ForceMenuSOT", !t.SOT, "0");
    for (const Status& written : writes)
        if (!written.ok())
            log_.WriteLog("Cannot write product settings: " + written.message());
    if (Status written = product.flush(); !written.ok())
        log_.WriteLog("Cannot write product settings: " + written.message());
}

// Only passes the wish on to the worker. Buttons and rows are left alone here; the end of a run is
// handled from the timer tick.
void RunDriver::bCancelClick() {
    worker_.cancel();
}

// Captions are refreshed on each tick, run or no run; everything after them needs a running
// worker.
void RunDriver::onTimerTick(bool statusLine) {
    try {
        showCaptions();
    } catch (const std::exception& e) {
        log_.WriteLog("Timer Error!");
        return;
    }
    // A tick that arrives while an earlier one is still inside, for instance with the prompt of
    // finishRun open, stops here. Otherwise finishRun could be entered a second time for the same
    // run.
    if (!worker_.running() || InTimer_)
        return;
    InTimer_ = true;
    try {
        // Read once, so both comparisons see the same value. The rows are drawn for cmdRunDone
        // too, so the last job states are shown before finishRun starts.
        const std::int32_t cell = worker_.command();
        if (cell == cmdRunJobs || cell == cmdRunDone)
            showRunProgress();
        marker_ = {"Status Check", std::nullopt};
        if (worker_.command() == cmdRunDone)
            finishRun();
        marker_ = {"State Check", std::nullopt};
        if (statusLine)
            showStatusLine();
    } catch (const std::exception& e) {
        // marker_ holds the last step begun, with its slot if it has one, and so tells where the
        // exception came from.
        view_.showStatusError("ERROR @" + marker_.text() + ": " + e.what());
    }
    // Reached after a caught exception as well; left set, the flag would shut all later ticks out
    // of the run handling.
    InTimer_ = false;
}

// Offline mode decides the hint first, whether or not a key has been entered.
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
    // A key of 10 characters is still shown in clear; from 11 on it is masked.
    c.keyMasked = key.size() > 10;
    runView_.setCaptions(c);
    runView_.blinkHint();
}

// A row can have several jobs in different states, and the first match wins. With one job failed
// and another downloading the row reads "Downloading..."; once only failed and completed jobs are
// left it reads "Failed". When packaging, an installing state is passed over, and a row with
// nothing else to show reads "Completed".
std::string RowProgressText(bool installing, bool downloading, bool failed, bool pending,
                            bool skipped, bool completed, bool packaging) {
    if (installing && !packaging)
        return "Installing...";
    if (downloading)
        return "Downloading...";
    if (failed)
        return "Failed";
    if (pending)
        return "Pending";
    if (skipped)
        return "Skipped";
    if (completed || packaging)
        return "Completed";
    return {};
}

void RunDriver::showRunProgress() {
    const JobTable& jobs = worker_.jobs();
    const bool packaging = state_.switches.CreateOffline;
    const auto& rows = connect_.Products();
    for (int row = 0; row < ProductRowCount; ++row) {
        if (!rows[row].hasRow || !rows[row].hasSelector)
            continue;
        // The states serve as indexes, so the size must grow with any state added after dsFailed.
        bool flags[6] =
            {}; // by dState: pending, downloading, completed, skipped, installing, failed
        bool any = false;
        for (std::size_t slot = 0; slot < JobTable::SlotCount; ++slot) {
            marker_ = {"Checking slot #", slot};
            if (!worker_.running())
                return;
            const TbxDownload& job = jobs[slot];
            if (!job.InUse)
                continue;
            marker_ = {"Checking P-Index #", slot};
            if (job.ProductIndex != row)
                continue;
            marker_ = {"Checking state #", slot};
            if (job.iState != isRun)
                continue;
            marker_ = {"Setting info #", slot};
            // Copied once, so the value tested against the range is the one used as index. A state
            // outside the range sets no flag but still counts the job in any.
            const std::int32_t d = job.dState;
            if (d >= dsPending && d <= dsFailed)
                flags[d] = true;
            any = true;
        }
        // A row without a job marked isRun keeps the text it has.
        if (!any)
            continue;
        const std::string text =
            RowProgressText(flags[dsInstalling], flags[dsDownloading], flags[dsFailed],
                            flags[dsPending], flags[dsSkipped], flags[dsCompleted], packaging);
        // "Failed" gets the same style as unfinished rows; the text alone tells them apart.
        const bool done = text == "Completed" || text == "Skipped";
        runView_.showRowProgress(row, text.empty() ? std::nullopt : std::optional(text),
                                 done ? RowStyle::Done : RowStyle::Pending);
    }
    // The bar measures what the run downloads, so that it reaches its end:
    // packages taken from the cache add nothing to it, and bytes an earlier
    // run left of a file count once.
    runView_.setProgressBar(figures().percent());
}

RunFigures RunDriver::figures() const {
    return FigureRun(worker_.jobs(), worker_.progress(), runDownloadBytes_);
}

void RunDriver::finishRun() {
    marker_ = {"Reset", std::nullopt};
    runView_.setProgressBar(std::nullopt);
    worker_.runSeen();
    view_.showCustomer("Logged out");
    view_.showStatus("");

    // Kept in a local because the error text further down needs to know again what was staged.
    StagedArchives staged{installer_.pluginArchiveStaged(), installer_.apsArchiveStaged()};
    bool placed = false;
    if (staged.PluginArchiveStaged || staged.APSArchiveStaged) {
        elevatedStep_ = elevated_.RunElevatedPluginInstall(staged);
        placed = elevatedStep_.ok();
        if (!FolderExists(state_.folders.Applications + "/Pelorin4.app"))
            openWebPage_(settings_.ReleaseNoteUrl);
    }
    // The staged packages count as installed only now that the step has put
    // them in place; otherwise their rows end failed and nothing is recorded.
    const std::vector<std::string> notPlaced =
        SettleStagedJobs(worker_.jobs(), installerIni_, placed, log_);
    if (!notPlaced.empty())
        showRunProgress();
    worker_.setLastAction("");

    RunButtons ended;
    ended.connect = ended.connectGlow = true;
    ended.cancel = false;
    ended.uninstall = true;
    ended.install = ended.installGlow = false;
    ended.options = true;
    ended.skipAllVisible = ended.reinstallAllVisible = false;
    runView_.setButtons(ended);

    std::string errors = worker_.errors();
    // A failed step is told in one sentence with its reason, instead of a line for each package in
    // notPlaced.
    if (!elevatedStep_.ok())
        errors += "\r\n" + NotPlacedText(staged) + " Elevated step: " + elevatedStep_.message();
    else
        for (const std::string& package : notPlaced) // placed, but the record could not be saved
            errors += "\r\nNot recorded as installed [" + package + "]";
    // The prompt comes last, so the buttons are already set for the next Connect while the user
    // reads it.
    if (!errors.empty()) {
        view_.ShowPrompt(PromptMode::Acknowledge, "INSTALLATION ERRORS",
                         "The following errors were encountered during the installation:\r\n\r\n" +
                             errors +
                             "\r\n\r\nWe recommend you re-open this tool and try installing "
                             "again. If you still receive this error, please use " +
                             InQuotes("Email Tech Support") + " to request assistance.",
                         "OK", "");
    }
}

// Builds the line from the most specific source that has something to say: a retry or resume, then
// the current file, then the last action. The figures of the whole run are added behind, and
// StatusOverride replaces all of it.
void RunDriver::showStatusLine() {
    const WorkerProgress p = worker_.progress();
    // During a run the line also tells where the run stands as a whole; a
    // pause before a retry or a resume replaces the file's figures, which
    // are then those of the request before.
    const RunFigures run = worker_.command() == cmdRunJobs ? figures() : RunFigures{};
    const std::string overall = run.text();
    std::string text;
    if (run.retryInSeconds > 0 || run.resumingFrom > 0) {
        // Needs a known size: while max is 0 the last action is shown instead.
        text = overall;
    } else if (p.active && p.max != 0) {
        // For example, a completion of 41.6 and a max of 5,250,400 bytes give "42% of 5250kB".
        text = std::to_string(std::lround(p.completion)) + "% of " +
               std::to_string(std::llround(double(p.max) / 1000.0)) + "kB @" +
               std::to_string(p.speed) + "kB/s" + "   [" + p.name + "]";
    } else {
        text = p.lastAction;
    }
    // In the retry and resume case text already equals overall, and the comparison keeps it from
    // appearing twice.
    if (!overall.empty() && text != overall)
        text = text.empty() ? overall : text + "   " + overall;
    if (!state_.StatusOverride.empty())
        text = state_.StatusOverride;
    // The window writes its label only when the text differs; the timer does
    // not touch LastStatus.
    view_.showStatus(text);
}
