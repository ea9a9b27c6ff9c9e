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
#include "engine/PackageInstall.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A package file smaller than this is an error page, not a package.
constexpr std::int64_t MinimumPackageBytes = 800;

// The file a download streams into until it is complete. Its name can never
// be taken for a cached package.
std::string PartialPath(const std::string& cachePath) {
    return cachePath + ".part";
}

void RemoveFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A file being written, closed (and removed, unless kept) when it goes.
class PartialFile final {
  public:
    explicit PartialFile(std::string path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0)
            error_ = "cannot create " + path_ + ": " + std::strerror(errno);
    }
    ~PartialFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!kept_)
            RemoveFile(path_);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    [[nodiscard]] bool ok() const { return error_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] std::int64_t size() const { return written_; }

    bool write(std::string_view block) {
        while (!block.empty() && ok()) {
            ssize_t n = ::write(fd_, block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = "cannot write " + path_ + ": " + std::strerror(errno);
                return false;
            }
            written_ += n;
            block.remove_prefix(static_cast<std::size_t>(n));
        }
        return ok();
    }

    // Pushes the bytes to disk and closes the file; it stays where it is.
    Status finish() {
        if (!ok())
            return Status::Error(error_);
        const bool synced = ::fsync(fd_) == 0;
        const int saved = errno;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!synced || !closed)
            return Status::Error("cannot write " + path_ + ": " +
                                 std::strerror(synced ? errno : saved));
        kept_ = true;
        return {};
    }

  private:
    std::string path_;
    int fd_ = -1;
    std::int64_t written_ = 0;
    std::string error_;
    bool kept_ = false;
};

} // namespace

void TbxDLThread::AddError(const std::string& text) {
    Errors += "\r\n" + text;
}

void TbxDLThread::cmdRunJobsRun() {
    Errors.clear();
    dldCancel = false;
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
}

bool TbxDLThread::runJob(std::size_t slot, TbxDownload& job) {
    const RunEnvironment& env = run_;
    const bool packaging = env.switches->CreateOffline;
    const bool offline = *env.offlineMode;
    const std::string extension = job.SoundsOnly ? ".bxp3" : ".bxp4";
    // The package name comes from the manifest and becomes a file name of the
    // cache and a key of installer.ini: only a plain name may do either.
    if (!IsPlainName(job.dName + extension) ||
        job.dName.find_first_of("[]=\r\n") != std::string::npos) {
        const std::string message = "Invalid package name [" + job.dName + "]";
        log_.WriteLog(message);
        AddError(message);
        job.dState = dsFailed;
        return false;
    }
    const std::string cachePath = FixPath(env.folders->Cache + "/" + job.dName + extension);
    try {
        if (((!job.NoCache && !packaging) || offline) && FileExists(cachePath)) {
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

// Writes the installed version (and, after a fresh download, the edition) into
// installer.ini and saves it at once: a record that reached only memory would
// be lost with a crash, and the package fetched and installed again.
void TbxDLThread::recordInstalled(const TbxDownload& job, bool withEdition) {
    IniFile& ini = *run_.installerIni;
    (void)ini.writeInteger("Packages", job.dName, job.Version);
    if (withEdition && !job.editionID.empty())
        (void)ini.writeString("Edition", job.editionID, job.editionname);
    if (Status saved = ini.flush(); !saved.ok())
        throw std::runtime_error(saved.message());
}

void TbxDLThread::downloadJob(std::size_t slot, TbxDownload& job, const std::string& cachePath) {
    const RunEnvironment& env = run_;
    const bool packaging = env.switches->CreateOffline;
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

    PartialFile part(PartialPath(cachePath));
    if (!part.ok())
        throw std::runtime_error(part.error());
    http_->setFollowRedirects(followRedirects_.load());
    HttpClient::GetRequest request;
    request.url = job.URL;
    request.sink = [&part](std::string_view block) { return part.write(block); };
    request.onBlock = [this](std::int64_t len, std::int64_t got) { return onBlock(len, got); };
    request.keepGoing = [this] { return !dldCancel.load(); };
    HttpResult r = http_->get(request);

    CompletedBytes += CurrentBytes.load();
    dldEnd = clock_.nowMs();
    CurrentBytes = 0;
    if (dldCancel.load()) {
        dldActive = false; // the partial file goes with `part`
        return;
    }
    if (!part.ok())
        throw std::runtime_error(part.error());
    if (!r.ok())
        throw std::runtime_error(r.error);

    job.dState = dsInstalling;
    if (part.size() < MinimumPackageBytes) {
        job.dState = dsFailed;
        AddError("Invalid download!");
        log_.WriteLog("Invalid download!");
        // Kept for inspection: usually the server's error page.
        Result<std::string> body = ReadWholeFile(PartialPath(cachePath));
        if (body.ok())
            (void)WriteFileAtomic(env.folders->Installer + "/error.txt", body.value());
        dldActive = false;
        return;
    }
    log_.WriteLog("Elapsed: " + FormatFixed(double(dldEnd.load() - dldStart.load()) / 60000.0, 2) +
                  " minutes");
    log_.WriteLog("Saving to cache...");
    if (Status closed = part.finish(); !closed.ok())
        throw std::runtime_error(closed.message());
    if (::rename(PartialPath(cachePath).c_str(), cachePath.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        RemoveFile(PartialPath(cachePath));
        throw std::runtime_error("cannot store " + cachePath + ": " + reason);
    }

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
