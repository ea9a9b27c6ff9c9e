// The installation run: the worker's command 3. It walks the job table from
// slot 0, takes each selected package file from the cache folder or downloads
// it there, and hands it to package installation.
#include "engine/TbxDLThread.h"

#include "base/Files.h"
#include "base/Folders.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/Switches.h"
#include "base/TextUtil.h"
#include "engine/InstallRecord.h"
#include "engine/PackageInstall.h"
#include "engine/PackageTransfer.h"
#include "engine/RangeRecord.h"
#include "engine/RangedDownload.h"
#include "engine/Sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A package file smaller than this is an error page, not a package.
constexpr std::int64_t MinimumPackageBytes = 800;

void RemoveFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The file a download streams into until it is complete, kept across runs so
// the next one can go on from its end ("PL4_Core.bxp4.v3.part"). Its name can
// never be taken for a cached package, and it carries the version: the bytes
// of a version are never continued with those of another.
std::string PartialPath(const std::string& cachePath, std::int64_t version) {
    return cachePath + ".v" + std::to_string(version) + ".part";
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A partial file of another version of the package (one published while the
// download was half way) can never be continued: it goes, with its record.
void RemoveOtherPartials(const std::string& cachePath, const std::string& partPath) {
    const fs::path cache(cachePath);
    const std::string prefix = cache.filename().string() + ".v";
    const std::string kept = fs::path(partPath).filename().string();
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(cache.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name != kept && name != RangeRecordPath(kept) && StartsWith(name, prefix) &&
            (EndsWith(name, ".part") || EndsWith(name, ".part.ranges")))
            RemoveFile(entry.path().string());
    }
}

std::string ChecksumMismatch(const TbxDownload& job) {
    return "Checksum mismatch [" + job.dName + "]";
}

} // namespace

void TbxDLThread::AddError(const std::string& text) {
    Errors += "\r\n" + text;
}

void TbxDLThread::cmdRunJobsRun() {
    Errors.clear();
    // dldCancel was cleared when the run was posted: a Cancel that came after
    // that, before this thread took the run up, must still stop it.
    runSlot_ = -1;
    finishedBytes_ = 0;
    fileBytes_ = 0;
    for (std::size_t slot = 0; slot < JobTable::SlotCount; ++slot) {
        dldMax = 0;
        dldCurrent = 0;
        TbxDownload& job = Downloads[slot];
        if (!job.InUse)
            break;
        if (job.iState > isRun)
            continue;
        if (dldCancel.load())
            break;
        runSlot_ = static_cast<std::int32_t>(slot);
        fileBytes_ = 0;
        if (!runJob(slot, job))
            continue; // taken from the cache, or left for the offline package
        dldMax = 0;
        dldCurrent = 0;
        if (dldCancel.load()) {
            setLastAction("Cancelled Download");
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ranged_.reset(); // its connections end with the run
}

bool TbxDLThread::runJob(std::size_t slot, TbxDownload& job) {
    const RunEnvironment& env = run_;
    const bool packaging = inputs_.packaging;
    const bool offline = inputs_.offline;
    job.awaitsElevatedStep = StagedRecord::None;
    // The package name comes from the manifest and becomes a file name of the
    // cache and a key of installer.ini: only a plain name may do either.
    if (!IsPlainName(PackageFileName(job)) ||
        job.dName.find_first_of("[]=\r\n") != std::string::npos) {
        const std::string message = "Invalid package name [" + job.dName + "]";
        log_.WriteLog(message);
        AddError(message);
        job.dState = dsFailed;
        return false;
    }
    // A digest that cannot be one is a slip in the manifest; taken as no
    // digest it would silently switch the check off for this package.
    if (!job.SHA256.empty() && !IsSha256Hex(job.SHA256)) {
        checksumMismatch(job, ": the manifest's SHA256 is not 64 hex digits");
        return false;
    }
    const std::string cachePath = CachedPackagePath(inputs_.folders.Cache, job);
    try {
        if (MayReuseCachedPackage(job, cachePath, packaging, offline) &&
            cachedPackageIsSound(job, cachePath, offline)) {
            job.dState = dsInstalling;
            if (env.installer->InstallPackage(*this, cachePath, job)) {
                job.dState = dsCompleted;
                recordInstalled(job, false);
            } else {
                job.dState = dsFailed;
            }
            return false;
        }
        if (offline)
            return false;
        downloadJob(slot, job, cachePath);
    } catch (const std::exception& e) {
        const std::string message = std::string("ERROR: ") + e.what() + " @ " + LastAction();
        log_.WriteLog(message);
        AddError(message);
        job.dState = dsFailed;
        dldActive = false;
    }
    return true;
}

// A cached package is reused only when it is the file the manifest names. A
// damaged one is removed; online it is then downloaded again, offline there is
// nothing to take its place and the job fails.
bool TbxDLThread::cachedPackageIsSound(TbxDownload& job, const std::string& cachePath,
                                       bool offline) {
    if (job.SHA256.empty())
        return true;
    Result<std::string> digest = Sha256OfFile(cachePath);
    if (!digest.ok())
        throw std::runtime_error(digest.message());
    if (digest.value() == job.SHA256)
        return true;
    RemoveFile(cachePath);
    if (offline) {
        checksumMismatch(job, ": the cached package is damaged");
    } else {
        log_.WriteLog(ChecksumMismatch(job) +
                      ": the cached package is damaged and is downloaded again");
    }
    return false;
}

void TbxDLThread::checksumMismatch(TbxDownload& job, const std::string& why) {
    log_.WriteLog(ChecksumMismatch(job) + why);
    AddError(ChecksumMismatch(job));
    job.dState = dsFailed;
}

// A package installed by the run is recorded at once. One that only the
// elevated step at the end of the run puts in place is not: the window
// records it after that step succeeded (SettleStagedJobs), so a failed step,
// or a run killed before it, leaves no record of files that never arrived.
void TbxDLThread::recordInstalled(TbxDownload& job, bool withEdition) {
    if (run_.installer->placedByElevatedStep(job) && !inputs_.packaging) {
        job.awaitsElevatedStep =
            withEdition ? StagedRecord::VersionAndEdition : StagedRecord::Version;
        return;
    }
    if (Status recorded = RecordInstalled(*run_.installerIni, job, withEdition, log_);
        !recorded.ok())
        throw std::runtime_error(recorded.message());
}

// The package file from the chosen location and its copies on the other
// mirrors at once, piece by piece. Nothing when no source honours ranges:
// the file is then fetched whole from the chosen location.
std::optional<Result<DownloadedFile>> TbxDLThread::fetchFromSources(TbxDownload& job,
                                                                    const std::string& partPath) {
    std::vector<DownloadSource> sources{{job.URL, job.HandleRedirect}};
    for (const PackageSource& other : job.OtherSources)
        sources.push_back({ToHttps(other.URL), other.HandleRedirect});
    if (!ranged_) {
        RangedHooks hooks;
        hooks.progress = [this](std::int64_t inPlace, std::int64_t total, std::int64_t arrived) {
            fileBytes_ = inPlace;
            resumingFrom_ = 0;
            const std::int64_t before = inPlace - arrived;
            (void)onBlock(total - before, arrived, before);
        };
        hooks.cancelled = [this] { return dldCancel.load(); };
        RangedOptions options;
        options.connectionsPerHost = std::max(connectionsPerHost_.load(), 1);
        ranged_ = std::make_unique<RangedDownload>(httpSettings_, log_, hooks, options);
    }
    Result<RangedFetch> r = ranged_->run(job.dName, sources, partPath, job.SHA256);
    // Every byte that arrived counts once, whatever became of the file.
    if (dldCurrent.load() > 0)
        CompletedBytes += CurrentBytes.load();
    CurrentBytes = 0;
    dldCurrent = 0;
    if (!r.ok())
        return Result<DownloadedFile>(r.failure());
    if (!r.value().wholeFileOnly)
        return Result<DownloadedFile>(std::move(r.value().file));
    log_.WriteLog("Downloading [" + job.dName + "] whole from " + SourceLabel(job.URL));
    return std::nullopt;
}

void TbxDLThread::downloadJob(std::size_t slot, TbxDownload& job, const std::string& cachePath) {
    const RunEnvironment& env = run_;
    const bool packaging = inputs_.packaging;
    if (!job.HandleRedirect)
        log_.WriteLog("Verifying remote file...");
    setLastAction("Downloading " + job.dName + "...");
    log_.WriteLog("Downloading [" + job.dName + "]...");

    dldActive = true;
    job.dState = dsDownloading;
    dldIndex = static_cast<std::int32_t>(slot);
    followRedirects_ = job.HandleRedirect;
    dldSize = job.Size;
    setDldName(job.ProductName);
    job.URL = ToHttps(job.URL);

    http_->setFollowRedirects(followRedirects_.load());
    TransferHooks hooks;
    hooks.progress = [this](std::int64_t length, std::int64_t resumed, std::int64_t got) {
        fileBytes_ = resumed + got;
        resumingFrom_ = 0;
        return onBlock(length, got, resumed);
    };
    // Bytes an earlier attempt or run left in the file count from the start.
    hooks.requestStarting = [this](std::int64_t offset) {
        fileBytes_ = offset;
        resumingFrom_ = offset;
    };
    // Every request's bytes count as arrived, also those of one that broke
    // off. CurrentBytes still holds the request before it (the licence text,
    // say) when this one brought no block.
    hooks.requestEnded = [this] {
        if (dldCurrent.load() > 0)
            CompletedBytes += CurrentBytes.load();
        CurrentBytes = 0;
        dldCurrent = 0;
    };
    hooks.cancelled = [this] { return dldCancel.load(); };
    hooks.pauseUnlessCancelled = [this](std::chrono::milliseconds pause) {
        retryUntilMs_ = clock_.nowMs() + pause.count();
        const bool waited = pauseUnlessCancelled(pause);
        retryUntilMs_ = 0;
        return waited;
    };
    PackageTransfer transfer(*http_, log_, hooks, retryPauses_);
    const std::string partPath = PartialPath(cachePath, job.Version);
    RemoveOtherPartials(cachePath, partPath);
    const bool checked = !job.SHA256.empty();
    // Empty until a way of fetching the file has been taken.
    std::optional<Result<DownloadedFile>> got;
    if (checked && !job.OtherSources.empty())
        got = fetchFromSources(job, partPath);
    if (got && got->ok() && got->value().sha256 != job.SHA256) {
        // One of the sources may hold another file under the name: the
        // chosen location alone decides.
        log_.WriteLog(ChecksumMismatch(job) + " from several sources: downloading once more from " +
                      SourceLabel(job.URL) + " alone");
        RemoveFile(partPath);
        got = transfer.run(job.dName, job.URL, partPath, checked);
    } else if (!got) {
        // Pieces of a ranged download are no start for a single stream.
        if (FileExists(RangeRecordPath(partPath)))
            RemoveFile(partPath);
        RemoveFile(RangeRecordPath(partPath));
        got = transfer.run(job.dName, job.URL, partPath, checked);
        // Bytes kept from an earlier run may belong to an older file of the
        // same name; a mismatch after a resume earns one download from the start.
        if (checked && got->ok() && got->value().resumed &&
            got->value().bytes >= MinimumPackageBytes && got->value().sha256 != job.SHA256) {
            log_.WriteLog(ChecksumMismatch(job) + " after resuming: downloading from the start");
            RemoveFile(partPath);
            got = transfer.run(job.dName, job.URL, partPath, checked);
        }
    }
    // The record of the pieces goes with the file it describes.
    if (got->ok() && got->value().sha256 == job.SHA256)
        RemoveFile(RangeRecordPath(partPath));
    dldEnd = clock_.nowMs();
    resumingFrom_ = 0;
    if (!got->ok()) {
        if (got->code() == ErrorCode::Cancelled) {
            dldActive = false; // the partial file stays for the next run
            return;
        }
        throw std::runtime_error(got->message());
    }
    const DownloadedFile& file = got->value();

    job.dState = dsInstalling;
    if (file.bytes < MinimumPackageBytes) {
        job.dState = dsFailed;
        AddError("Invalid download!");
        log_.WriteLog("Invalid download!");
        // Kept for inspection: usually the server's error page.
        Result<std::string> body = ReadWholeFile(partPath);
        if (body.ok())
            (void)WriteFileAtomic(inputs_.folders.Installer + "/error.txt", body.value());
        RemoveFile(partPath);
        dldActive = false;
        return;
    }
    if (checked && file.sha256 != job.SHA256) {
        RemoveFile(partPath);
        RemoveFile(RangeRecordPath(partPath));
        checksumMismatch(job, "");
        dldActive = false;
        return;
    }
    log_.WriteLog("Elapsed: " + FormatFixed(double(dldEnd.load() - dldStart.load()) / 60000.0, 2) +
                  " minutes");
    log_.WriteLog("Saving to cache...");
    if (Status synced = SyncFile(partPath); !synced.ok())
        throw std::runtime_error(synced.message());
    if (::rename(partPath.c_str(), cachePath.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        RemoveFile(partPath);
        throw std::runtime_error("cannot store " + cachePath + ": " + reason);
    }
    finishedBytes_ += file.bytes;
    fileBytes_ = 0;

    if (!packaging) {
        if (env.installer->InstallPackage(*this, cachePath, job)) {
            recordInstalled(job, true);
            job.dState = dsCompleted;
        } else {
            job.dState = dsFailed;
        }
    } else {
        recordInstalled(job, false);
    }
    job.Downloaded = job.Size;
    dldActive = false;
}
