#include "install/run/PackageRun.h"

#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/download/RangeRecord.h"
#include "engine/download/RangedDownload.h" // SourceLabel
#include "engine/download/Sha256.h"
#include "engine/http/ConnectionLoss.h"
#include "engine/http/HttpClient.h"
#include "engine/http/TextAnswer.h"
#include "engine/worker/RunErrorText.h"
#include "engine/worker/RunWorker.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerKeeping.h"
#include "install/package/AaxStaging.h"
#include "install/package/PackageInstall.h"
#include "install/run/InstallRecord.h"
#include "install/run/PackageCache.h"
#include "install/run/PackageRepair.h"
#include "install/run/UnpackLane.h"
#include "install/run/UpdateFromCache.h"
#include "model/JobTable.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

namespace pelorin::install {

using namespace std::chrono_literals;

namespace {

std::string ChecksumMismatch(const model::TbxDownload& job) {
    return "Checksum mismatch [" + job.dName + "]";
}

// What the log adds to "Invalid download!": the status of an answer that was
// no file at all ("(HTTP 404 Not Found)"), which is what the download
// brought; nothing when the server said it sent the file.
std::string InvalidDownloadNote(long status) {
    if (status == 0 || (status >= 200 && status < 300))
        return "";
    std::string note = " (HTTP " + std::to_string(status);
    if (const std::string_view phrase = engine::HttpReasonPhrase(status); !phrase.empty())
        note += " " + std::string(phrase);
    return note + ")";
}

// What a job's manifest gives that the run cannot take, found before
// anything is fetched for it.
enum class JobFault { None, Name, Digest };

JobFault FaultOf(const model::TbxDownload& job) {
    // The package name comes from the manifest and becomes a file name of the
    // cache and a key of installer.ini: only a plain name may do either.
    if (!base::IsPlainName(model::PackageFileName(job)) ||
        job.dName.find_first_of("[]=\r\n") != std::string::npos)
        return JobFault::Name;
    // A digest that cannot be one is a slip in the manifest; taken as no
    // digest it would silently switch the check off for this package.
    if (!job.SHA256.empty() && !engine::IsSha256Hex(job.SHA256))
        return JobFault::Digest;
    return JobFault::None;
}

} // namespace

// One run: the jobs in order, the downloads on the worker's thread, the
// unpacking on the lane.
class PackageRun::Pass final {
  public:
    Pass(PackageRun& owner, engine::RunWorker& worker, const engine::RunInputs& inputs)
        : installer_(owner.installer_), installerIni_(owner.installerIni_), ledger_(owner.ledger_),
          worker_(worker), inputs_(inputs), log_(worker.log()), lane_(worker, owner.overlap_) {}

    void run();

  private:
    // False when the job was taken from the cache, left for the offline
    // package, or never started.
    bool runJob(std::size_t slot, model::TbxDownload& job);
    // Fine also when the download was cancelled or its file refused (the
    // job is marked then); a failure is the job's to report.
    [[nodiscard]] base::Status download(std::size_t slot, model::TbxDownload& job,
                                        const std::string& cachePath);
    [[nodiscard]] base::Result<engine::DownloadedFile>
    fetch(model::TbxDownload& job, const std::string& partPath, bool checked);
    // Names the job after slot to the worker when the run will fetch it from
    // its sources too (a digest, other sources, nothing in the cache, no
    // repair): its first pieces may come while the last ones before it do.
    void expectNext(std::size_t slot);
    // An update whose previous version is in the cache fetches only the
    // streams that changed. Nothing when the package is to be fetched whole
    // (the log says why).
    [[nodiscard]] std::optional<base::Result<engine::DownloadedFile>>
    fetchChanged(model::TbxDownload& job, const std::string& cachePath,
                 const std::string& partPath);
    [[nodiscard]] base::Result<bool> cachedPackageIsSound(model::TbxDownload& job,
                                                          const std::string& cachePath);
    void checksumMismatch(model::TbxDownload& job, const std::string& why);
    void fail(model::TbxDownload& job, const std::string& message);
    // A file too short to be a package: the user is told so, the log also
    // names the status it came with.
    void invalidDownload(model::TbxDownload& job, long status);
    // A job the run could not take further, at the last action of the downloads.
    void jobFailed(model::TbxDownload& job, const base::Failure& failure);
    // No server answered for the job after its retries: with the line gone
    // every later download would spend its own retries to fail the same way,
    // so the run stops and leaves the job for the next one.
    void lineLost(model::TbxDownload& job, const base::Failure& failure);
    // Hands the package to the lane: unpacked (unless packaging) and recorded.
    void unpack(model::TbxDownload& job, const std::string& path, bool downloaded);
    void forget(const model::TbxDownload& job, const std::string& path);
    // Fine when the package counts as installed; a failure of the record
    // itself is returned, one of the package installation is reported here.
    [[nodiscard]] base::Status install(UnpackLane::Report& report, model::TbxDownload& job,
                                       const std::string& path, bool downloaded);
    [[nodiscard]] base::Status recordInstalled(model::TbxDownload& job, bool withEdition);
    // A cached package of the installed version whose files the ledger
    // describes: only its damaged files are rewritten. False when it is to be
    // installed whole (the log says why).
    [[nodiscard]] bool repairedInPlace(UnpackLane::Report& report, const model::TbxDownload& job,
                                       const std::string& path);
    // The same without the cached package: the damaged entries come over
    // the network. False when the package is to be downloaded whole.
    [[nodiscard]] bool repairedOverNetwork(std::size_t slot, model::TbxDownload& job,
                                           const std::string& cachePath);
    // A package the run may repair file by file, by what the job and the
    // run say (installer.ini is the unpacking's to read).
    [[nodiscard]] bool mayRepair(const model::TbxDownload& job) const;
    // The status line's action; the texts of download errors name the last
    // one of the downloads, not what the unpacking did meanwhile.
    void act(const std::string& text);

    PackageInstall& installer_;
    base::IniFile& installerIni_;
    Ledger* ledger_;
    engine::RunWorker& worker_;
    const engine::RunInputs& inputs_;
    base::Log& log_;
    std::string action_;
    bool lineLost_ = false;
    UnpackLane lane_;
};

PackageRun::PackageRun(PackageInstall& installer, base::IniFile& installerIni, bool overlap,
                       Ledger* ledger)
    : installer_(installer), installerIni_(installerIni), overlap_(overlap), ledger_(ledger) {}

engine::StagedForElevation PackageRun::run(engine::RunWorker& worker,
                                           const engine::RunInputs& inputs) {
    installer_.clearStaged();
    Pass(*this, worker, inputs).run();
    return installer_.staged();
}

void PackageRun::Pass::run() {
    model::JobTable& jobs = worker_.jobs();
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount; ++slot) {
        model::TbxDownload& job = jobs[slot];
        if (!job.InUse)
            break;
        if (job.iState > model::IState::isRun)
            continue;
        if (worker_.cancelRequested())
            break;
        worker_.runAt(slot);
        if (!runJob(slot, job))
            continue;
        if (lineLost_)
            break;
        if (worker_.cancelRequested()) {
            act("Cancelled Download");
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    lane_.waitIdle();
}

bool PackageRun::Pass::runJob(std::size_t slot, model::TbxDownload& job) {
    job.awaitsElevatedStep = model::StagedRecord::None;
    switch (FaultOf(job)) {
    case JobFault::Name:
        fail(job, "Invalid package name [" + job.dName + "]");
        return false;
    case JobFault::Digest:
        checksumMismatch(job, ": the manifest's SHA256 is not 64 hex digits");
        return false;
    case JobFault::None:
        break;
    }
    const std::string cachePath = CachedPackagePath(inputs_.folders.Cache, job);
    // The file system and the threads underneath may throw; that fails this
    // job like a failure of its own, and the run goes on with the next.
    try {
        // A cache that holds the package is kept whole: a damaged cached
        // package is downloaded again, not repaired around.
        const bool wasCached = base::FileExists(cachePath);
        if (MayReuseCachedPackage(job, cachePath, inputs_.packaging, inputs_.offline)) {
            const base::Result<bool> sound = cachedPackageIsSound(job, cachePath);
            if (!sound.ok()) {
                jobFailed(job, sound.failure());
                return true;
            }
            if (sound.value()) {
                unpack(job, cachePath, false);
                return false;
            }
        }
        if (inputs_.offline)
            return false;
        if (!wasCached && repairedOverNetwork(slot, job, cachePath))
            return true;
        if (const base::Status downloaded = download(slot, job, cachePath); !downloaded.ok()) {
            if (engine::IsConnectionLoss(downloaded.failure()))
                lineLost(job, downloaded.failure());
            else
                jobFailed(job, downloaded.failure());
        }
    } catch (const std::exception& e) {
        jobFailed(job, base::Failure{base::ErrorCode::Other, e.what()});
    }
    return true;
}

void PackageRun::Pass::jobFailed(model::TbxDownload& job, const base::Failure& failure) {
    fail(job, engine::RunErrorText(failure, action_));
    worker_.downloadEnded(0);
}

void PackageRun::Pass::lineLost(model::TbxDownload& job, const base::Failure& failure) {
    // The partial file stays; the job is as if the run had not reached it.
    // The libcurl words go to the log for support, not into the error text.
    log_.WriteLog("Connection lost at [" + job.dName + "]: " + failure.message);
    job.dState = model::DState::dsPending;
    worker_.downloadEnded(0);
    worker_.connectionLost();
    lineLost_ = true;
}

void PackageRun::Pass::act(const std::string& text) {
    action_ = text;
    worker_.setLastAction(text);
}

void PackageRun::Pass::fail(model::TbxDownload& job, const std::string& message) {
    log_.WriteLog(message);
    lane_.addError(message);
    job.dState = model::DState::dsFailed;
}

void PackageRun::Pass::invalidDownload(model::TbxDownload& job, long status) {
    const std::string message = "Invalid download!";
    log_.WriteLog(message + InvalidDownloadNote(status));
    lane_.addError(message);
    job.dState = model::DState::dsFailed;
}

// A cached package is reused only when it is the file the manifest names. A
// damaged one is removed; online it is then downloaded again, offline there is
// nothing to take its place and the job fails.
base::Result<bool> PackageRun::Pass::cachedPackageIsSound(model::TbxDownload& job,
                                                          const std::string& cachePath) {
    if (job.SHA256.empty())
        return true;
    base::Result<std::string> digest = engine::Sha256OfFile(cachePath);
    if (!digest.ok())
        return digest.failure();
    if (digest.value() == job.SHA256)
        return true;
    RemoveFile(cachePath);
    if (inputs_.offline) {
        checksumMismatch(job, ": the cached package is damaged");
    } else {
        log_.WriteLog(ChecksumMismatch(job) +
                      ": the cached package is damaged and is downloaded again");
    }
    return false;
}

void PackageRun::Pass::checksumMismatch(model::TbxDownload& job, const std::string& why) {
    log_.WriteLog(ChecksumMismatch(job) + why);
    lane_.addError(ChecksumMismatch(job));
    job.dState = model::DState::dsFailed;
}

// Every source at once when the manifest gives a digest that tells their
// bytes apart, else one stream from the chosen location; a digest that does
// not match sends the download to the chosen location alone, once.
base::Result<engine::DownloadedFile>
PackageRun::Pass::fetch(model::TbxDownload& job, const std::string& partPath, bool checked) {
    std::optional<base::Result<engine::DownloadedFile>> got;
    if (checked && !job.OtherSources.empty()) {
        got = worker_.fetchFromSources(job, partPath);
        if (!got)
            log_.WriteLog("Downloading [" + job.dName + "] whole from " +
                          engine::SourceLabel(job.URL));
    }
    if (got && got->ok() && got->value().sha256 != job.SHA256) {
        // One of the sources may hold another file under the name: the
        // chosen location alone decides.
        log_.WriteLog(ChecksumMismatch(job) + " from several sources: downloading once more from " +
                      engine::SourceLabel(job.URL) + " alone");
        RemoveFile(partPath);
        return worker_.fetchWhole(job, partPath, checked);
    }
    if (got)
        return std::move(*got);
    // Pieces of a ranged download are no start for a single stream.
    if (base::FileExists(engine::RangeRecordPath(partPath)))
        RemoveFile(partPath);
    RemoveFile(engine::RangeRecordPath(partPath));
    base::Result<engine::DownloadedFile> whole = worker_.fetchWhole(job, partPath, checked);
    // Bytes kept from an earlier run may belong to an older file of the
    // same name; a mismatch after a resume earns one download from the start.
    if (checked && whole.ok() && whole.value().resumed &&
        whole.value().bytes >= MinimumPackageBytes && whole.value().sha256 != job.SHA256) {
        log_.WriteLog(ChecksumMismatch(job) + " after resuming: downloading from the start");
        RemoveFile(partPath);
        return worker_.fetchWhole(job, partPath, checked);
    }
    return whole;
}

std::optional<base::Result<engine::DownloadedFile>>
PackageRun::Pass::fetchChanged(model::TbxDownload& job, const std::string& cachePath,
                               const std::string& partPath) {
    // Only an update: a re-installation of the installed version fetches
    // the package anew, and without a digest nothing proves the result.
    if (job.Installed || job.SHA256.empty())
        return std::nullopt;
    auto whole = [&](const std::string& why) {
        log_.WriteLog("Downloading [" + job.dName + "] whole: " + why);
        RemoveFile(partPath);
        RemoveFile(engine::RangeRecordPath(partPath));
        return std::nullopt;
    };
    if (!base::FileExists(cachePath)) {
        if (!job.EntrySums.empty())
            log_.WriteLog("Downloading [" + job.dName +
                          "] whole: its previous version is not in the cache");
        return std::nullopt;
    }
    // A run broken off during an update goes on from its record.
    if (!engine::ReadRangeRecord(engine::RangeRecordPath(partPath), job.SHA256)) {
        const UpdatePrepared prepared = PrepareUpdateFromCache(worker_, job, cachePath, partPath);
        if (worker_.cancelRequested())
            return base::Result<engine::DownloadedFile>(
                base::Failure{base::ErrorCode::Cancelled, "cancelled"});
        if (!prepared.ready)
            return whole(prepared.reason);
    }
    std::optional<base::Result<engine::DownloadedFile>> got =
        worker_.fetchFromSources(job, partPath);
    if (!got)
        return whole("no source honours ranges");
    if (got->ok() && got->value().sha256 != job.SHA256)
        return whole(ChecksumMismatch(job) + " in the file put together from the cached package");
    return got;
}

base::Status PackageRun::Pass::download(std::size_t slot, model::TbxDownload& job,
                                        const std::string& cachePath) {
    if (!job.HandleRedirect)
        log_.WriteLog("Verifying remote file...");
    act("Downloading " + job.dName + "...");
    log_.WriteLog("Downloading [" + job.dName + "]...");
    job.dState = model::DState::dsDownloading;
    job.URL = engine::ToHttps(job.URL);
    worker_.downloadStarting(slot, job);

    const std::string partPath = PartialPath(cachePath, job.Version);
    RemoveOtherPartials(cachePath, partPath);
    const bool checked = !job.SHA256.empty();
    expectNext(slot);
    std::optional<base::Result<engine::DownloadedFile>> changed =
        fetchChanged(job, cachePath, partPath);
    base::Result<engine::DownloadedFile> got =
        changed ? std::move(*changed) : fetch(job, partPath, checked);
    // The record of the pieces goes with the file it describes.
    if (got.ok() && got.value().sha256 == job.SHA256)
        RemoveFile(engine::RangeRecordPath(partPath));
    if (!got.ok()) {
        if (got.code() == base::ErrorCode::Cancelled) {
            worker_.downloadEnded(0); // the partial file stays for the next run
            return {};
        }
        return got.status();
    }
    const engine::DownloadedFile& file = got.value();

    job.dState = model::DState::dsInstalling;
    if (file.bytes < MinimumPackageBytes) {
        invalidDownload(job, file.status);
        // Kept for inspection: usually the server's error page.
        base::Result<std::string> body = base::ReadWholeFile(partPath);
        if (body.ok())
            (void)base::WriteFileAtomic(inputs_.folders.Installer + "/error.txt", body.value());
        RemoveFile(partPath);
        worker_.downloadEnded(0);
        return {};
    }
    if (checked && file.sha256 != job.SHA256) {
        RemoveFile(partPath);
        RemoveFile(engine::RangeRecordPath(partPath));
        checksumMismatch(job, "");
        worker_.downloadEnded(0);
        return {};
    }
    log_.WriteLog("Elapsed: " + base::FormatFixed(worker_.downloadMinutes(), 2) + " minutes");
    log_.WriteLog("Saving to cache...");
    if (base::Status stored = StoreInCache(partPath, cachePath); !stored.ok())
        return stored;
    worker_.downloadEnded(file.bytes);
    // A package that arrived after the user cancelled stays in the cache for
    // the next run: nothing more is unpacked once the run is to stop.
    lane_.waitIdle();
    if (worker_.cancelRequested()) {
        job.dState = model::DState::dsPending;
        return {};
    }
    unpack(job, cachePath, true);
    return {};
}

void PackageRun::Pass::expectNext(std::size_t slot) {
    if (inputs_.offline)
        return;
    const model::JobTable& jobs = worker_.jobs();
    for (std::size_t next = slot + 1; next < model::JobTable::SlotCount; ++next) {
        const model::TbxDownload& job = jobs[next];
        if (!job.InUse)
            return;
        if (job.iState > model::IState::isRun)
            continue; // the run passes it by
        // The same tests the run makes when it reaches the job, in runJob
        // and fetch; anything else is left for then.
        if (FaultOf(job) != JobFault::None || job.SHA256.empty() || job.OtherSources.empty())
            return;
        const std::string cachePath = CachedPackagePath(inputs_.folders.Cache, job);
        if (base::FileExists(cachePath) || (job.Installed && mayRepair(job)))
            return;
        worker_.expectFromSources(job, PartialPath(cachePath, job.Version));
        return;
    }
}

void PackageRun::Pass::unpack(model::TbxDownload& job, const std::string& path, bool downloaded) {
    // The job lives in the worker's table, which outlives the run; the path
    // is copied: the lane runs after this returns.
    lane_.hand([this, &job, path, downloaded](UnpackLane::Report& report) {
        base::Status done;
        // Package installation reports its own failures; what it throws
        // comes from underneath it and fails the package the same way.
        try {
            done = install(report, job, path, downloaded);
        } catch (const std::exception& e) {
            done = base::Failure{base::ErrorCode::Other, e.what()};
        }
        if (!done.ok()) {
            const std::string message = engine::RunErrorText(done.failure(), report.lastAction());
            log_.WriteLog(message);
            report.AddError(message);
            job.dState = model::DState::dsFailed;
        }
        if (downloaded)
            job.Downloaded = job.Size;
        if (job.dState == model::DState::dsCompleted && !inputs_.keepPackages &&
            !inputs_.packaging && !inputs_.offline)
            forget(job, path);
    });
}

// The user reclaims the cache's space; a repair downloads the package again.
void PackageRun::Pass::forget(const model::TbxDownload& job, const std::string& path) {
    std::error_code ec;
    if (std::filesystem::remove(path, ec))
        log_.WriteLog("Removed the downloaded package [" + job.dName +
                      "]: downloaded packages are not kept");
    else if (ec)
        log_.WriteLog("Could not remove the downloaded package [" + job.dName +
                      "]: " + ec.message());
}

base::Status PackageRun::Pass::install(UnpackLane::Report& report, model::TbxDownload& job,
                                       const std::string& path, bool downloaded) {
    if (downloaded && inputs_.packaging)
        return recordInstalled(job, false);
    job.dState = model::DState::dsInstalling;
    if (!downloaded && repairedInPlace(report, job, path)) {
        if (base::Status recorded = recordInstalled(job, false); !recorded.ok())
            return recorded;
        job.dState = model::DState::dsCompleted;
        return {};
    }
    if (base::Status installed = installer_.InstallPackage(report, path, job); !installed.ok()) {
        // Its lines are the error text's already, and logged.
        report.AddError(installed.message());
        job.dState = model::DState::dsFailed;
        return {};
    }
    // The files first: a crash between the two leaves a ledger version that
    // installer.ini does not name, which the next start-up rolls back.
    if (std::optional<PackageFiles> files = installer_.takeInstalledFiles(); files && ledger_)
        RecordInLedger(*ledger_, *files, log_);
    if (base::Status recorded = recordInstalled(job, downloaded); !recorded.ok())
        return recorded;
    job.dState = model::DState::dsCompleted;
    return {};
}

bool PackageRun::Pass::repairedInPlace(UnpackLane::Report& report, const model::TbxDownload& job,
                                       const std::string& path) {
    if (!mayRepair(job))
        return false;
    const int installed = RecordedVersion(installerIni_, job.dName, false);
    if (installed < 0)
        return false; // not installed: nothing to repair
    PackageRepair repair(inputs_.folders, *ledger_, log_);
    const RepairOutcome outcome = repair.repair(report, path, job, installed);
    if (!outcome.repaired)
        log_.WriteLog("Reinstalling [" + job.dName + "] whole: " + outcome.reason);
    return outcome.repaired;
}

bool PackageRun::Pass::mayRepair(const model::TbxDownload& job) const {
    // Only a REPAIR (a RE-INSTALL fetches anew), only with a ledger to
    // repair by, and not what the elevated step places.
    return !inputs_.packaging && !job.NoCache && ledger_ != nullptr && ledger_->isOpen() &&
           !installer_.placedByElevatedStep(job) && !IsAaxPackage(model::PackageFileName(job));
}

bool PackageRun::Pass::repairedOverNetwork(std::size_t slot, model::TbxDownload& job,
                                           const std::string& cachePath) {
    // Connect found this version installed; the unpacking of the packages
    // before is over before the ledger and installer.ini are read here.
    if (!job.Installed || !mayRepair(job))
        return false;
    lane_.waitIdle();
    if (worker_.cancelRequested())
        return false;
    const int installed = RecordedVersion(installerIni_, job.dName, false);
    if (installed != job.Version)
        return false; // not installed after all: nothing to repair
    job.dState = model::DState::dsDownloading;
    job.URL = engine::ToHttps(job.URL);
    PackageRepair repair(inputs_.folders, *ledger_, log_);
    const RepairOutcome outcome =
        repair.repairOverNetwork(worker_, slot, cachePath, job, installed);
    if (!outcome.repaired) {
        if (worker_.cancelRequested()) {
            job.dState = model::DState::dsPending;
            return true;
        }
        log_.WriteLog("Reinstalling [" + job.dName + "] whole: " + outcome.reason);
        return false;
    }
    // Recorded by the unpacking, like every package.
    lane_.hand([this, &job](UnpackLane::Report& report) {
        job.dState = model::DState::dsInstalling;
        if (base::Status recorded = recordInstalled(job, false); !recorded.ok()) {
            const std::string message = recorded.message();
            log_.WriteLog(message);
            report.AddError(message);
            job.dState = model::DState::dsFailed;
            return;
        }
        job.dState = model::DState::dsCompleted;
    });
    return true;
}

// A package installed by the run is recorded at once. One that only the
// elevated step at the end of the run puts in place is not: the window
// records it after that step succeeded (SettleStagedJobs), so a failed step,
// or a run killed before it, leaves no record of files that never arrived.
base::Status PackageRun::Pass::recordInstalled(model::TbxDownload& job, bool withEdition) {
    if (inputs_.packaging)
        return RecordPackaged(installerIni_, job);
    if (installer_.placedByElevatedStep(job)) {
        job.awaitsElevatedStep =
            withEdition ? model::StagedRecord::VersionAndEdition : model::StagedRecord::Version;
        return {};
    }
    return RecordInstalled(installerIni_, job, withEdition, log_);
}

} // namespace pelorin::install
