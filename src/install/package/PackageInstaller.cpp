#include "install/package/PackageInstaller.h"

#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "base/UniqueFd.h"
#include "engine/worker/RunErrorText.h"
#include "install/package/AaxStaging.h"
#include "install/package/EntryDestination.h"
#include "install/package/FolderBelow.h"
#include "install/package/FreeSpaceGuard.h"
#include "install/package/PackageReader.h"
#include "install/package/StagedFile.h"
#include "install/package/StereoToMono.h"
#include "model/TbxDownload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <vector>

namespace pelorin::install {

namespace {

constexpr std::size_t kCopyBlock = 256 * 1024;

// Copies a file into a folder block by block, under a temporary name until
// it is complete.
base::Status CopyInto(const std::string& source, const std::string& folder,
                      const std::string& name) {
    base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return base::Status::Error("cannot open " + source + ": " + std::strerror(errno));
    base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return base::Status::Error("cannot open " + folder + ": " + std::strerror(errno));
    StagedFile out(dir.get(), name, folder + "/" + name);
    if (base::Status st = out.create(); !st.ok())
        return st;
    std::vector<char> block(kCopyBlock);
    for (;;) {
        ssize_t got = ::read(in.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return base::Status::Error("cannot read " + source + ": " + std::strerror(errno));
        if (got == 0)
            break;
        if (base::Status st =
                out.write(std::string_view(block.data(), static_cast<std::size_t>(got)));
            !st.ok())
            return st;
    }
    return out.commit();
}

} // namespace

// One call of InstallPackage: the package, its job, the working text and
// its failure so far.
class PackageInstaller::Run final {
  public:
    Run(PackageInstaller& owner, engine::RunReport& worker, const std::string& packagePath,
        const model::TbxDownload& job)
        : owner_(owner), worker_(worker), packagePath_(packagePath), job_(job),
          packageFileName_(FileNameOf(packagePath)) {}

    base::Status install();

  private:
    void stage(const std::string& logText, const std::string& archiveName,
               std::atomic<bool>& staged);
    void unpack();
    // The AAX package's bundles, unpacked into the cache folder, into the AAX
    // archive for the elevated step; with AAX installation off the package
    // fails, naming where they are.
    void stageAax();
    // An error ends the package; entry failures that let the others go on
    // only mark it failed.
    base::Status entry(const PackageEntry& e);
    base::Status place(const PackageEntry& e, const std::string& base, const std::string& relative,
                       const std::string& destination);
    // Inflates an entry that is not written, so a damaged one is still reported.
    base::Status inflateOnly(const PackageEntry& e, bool& inflated);
    void decompressionError(const std::string& message);
    void unsafe(const std::string& entryName, const std::string& reason = {});
    void stop(const base::Status& why);
    // Adds a line, named by the package file, to the package's failure.
    void fail(const base::Failure& failure);
    void log(const std::string& text) { owner_.log(text); }

    PackageInstaller& owner_;
    engine::RunReport& worker_;
    const std::string& packagePath_;
    const model::TbxDownload& job_;
    const std::string packageFileName_;
    std::string working_; // the entry name of the current line, then its destination
    std::optional<base::Failure> failure_; // every failure so far, a line each
    PackageReader reader_;
    std::set<std::string> written_; // base folders that received files, to be synced
};

base::Status PackageInstaller::Run::install() {
    worker_.setLastAction("Initialize");
    log("");
    log("Installing package [" + packagePath_ + "]");
    // Plug-in bundles and the application belong in system folders, which
    // only the elevated step at the end of the run may write.
    if (job_.Target == "MACPL")
        stage("Copying plugin archive", "pl4_plugins.zip", owner_.PluginArchiveStaged);
    else if (job_.Target == "MACAPP")
        stage("Copying APS archive", "pl4_aps.zip", owner_.APSArchiveStaged);
    else
        unpack();
    if (!failure_ && IsAaxPackage(packageFileName_) && !owner_.switches_.CreateOffline)
        stageAax();
    if (failure_)
        return *failure_;
    return {};
}

void PackageInstaller::Run::stageAax() {
    const std::string cache = base::FixPath(owner_.folders_.Cache);
    std::vector<engine::StagedBundle> found;
    for (const std::string& name : AaxBundlesOf(reader_.entries()))
        if (base::FolderExists(cache + "/" + name))
            found.push_back({name, cache + "/" + name, job_.dName});
    if (found.empty())
        return;
    if (!owner_.switches_.InstallAAX) {
        // Recorded as installed, it would never be offered again.
        for (const engine::StagedBundle& bundle : found) {
            const std::string text = "AAX installation is off: " + bundle.name +
                                     " is not installed; it is in [" + bundle.source + "]";
            log(text);
            fail({base::ErrorCode::Other, text});
        }
        return;
    }
    const std::string archive = owner_.folders_.Installer + "/" + std::string(kAaxArchive);
    working_ = archive;
    worker_.setLastAction("Staging " + archive);
    std::lock_guard lock(owner_.aaxMutex_);
    // One archive for the run: the bundles of the AAX packages before, and
    // this one's, which replace any of the same name.
    std::vector<engine::StagedBundle> all;
    for (const engine::StagedBundle& earlier : owner_.aaxBundles_)
        if (std::none_of(found.begin(), found.end(),
                         [&](const engine::StagedBundle& b) { return b.name == earlier.name; }))
            all.push_back(earlier);
    for (const engine::StagedBundle& bundle : found) {
        log("Staging AAX plug-in [" + bundle.source + "]");
        all.push_back(bundle);
    }
    if (base::Status written = WriteAaxArchive(archive, all); !written.ok())
        return stop(written);
    owner_.aaxBundles_ = std::move(all);
}

void PackageInstaller::Run::stage(const std::string& logText, const std::string& archiveName,
                                  std::atomic<bool>& staged) {
    log(logText);
    if (base::Status st = CopyInto(packagePath_, owner_.folders_.Installer, archiveName); !st.ok())
        return stop(st);
    staged.store(true, std::memory_order_release);
}

void PackageInstaller::Run::unpack() {
    worker_.setLastAction("Check manifest");
    if (base::Status st = reader_.open(packagePath_); !st.ok())
        return stop(st);
    // The whole index before the first file: names that collide (one would
    // silently replace the other, or a file stands where a folder must) or
    // leave their folder make the package fail with nothing written, as
    // `bxp verify` fails it.
    if (const auto problems = FindPackageNameProblems(reader_.entries()); !problems.empty()) {
        for (const PackageNameProblem& p : problems)
            unsafe(p.entryName, p.reason);
        return;
    }
    for (const PackageEntry& e : reader_.entries()) {
        if (base::Status st = entry(e); !st.ok())
            return stop(st);
    }
    for (const std::string& base : written_) {
        if (base::Status st = SyncFileSystemOf(base); !st.ok())
            return stop(st);
    }
    log("Installation Completed");
    log("");
}

base::Status PackageInstaller::Run::entry(const PackageEntry& e) {
    const std::string line = e.name + "~" + std::to_string(e.compressedSize);
    working_ = e.name;
    // Every entry is reached through its own offset, so one passed over here
    // never shifts the bytes of the entries after it.
    if (job_.SoundsOnly && !base::StartsWith(line, kSoundsPrefix)) {
        log("Skipping " + line);
        return {};
    }
    const std::string action = base::Cut("Decompress " + line);
    worker_.setLastAction(action);
    log(action);
    if (FileNameOf(e.name) == ".DS_Store") {
        log("Skipped finder store file");
        return {};
    }

    const DestinationChoice choice{job_.Target, packageFileName_, owner_.switches_.InstallAAX,
                                   owner_.installerIni_.readBool("General", "UsePL3", false)};
    const std::string base = BaseFolderFor(owner_.folders_, choice, e.name);
    bool inflated = false;
    if (base.empty())
        return inflateOnly(e, inflated);
    const std::string relative = WithLowerExtension(base::FixPath(e.name));
    const std::string destination = base::FixPath(base) + "/" + relative;
    working_ = destination;
    // What uninstall deletes and where the run keeps its records are the
    // manager's to write, never a package's.
    if (IsManagerOwnFile(owner_.folders_, destination)) {
        unsafe(e.name, "lands on a file of the manager's own");
        return {};
    }
    if (ExtensionOf(relative) == ".zip") {
        base::Status st = inflateOnly(e, inflated);
        if (st.ok() && inflated)
            log("Ignoring ZIP file");
        return st;
    }
    if (owner_.switches_.CreateOffline)
        return inflateOnly(e, inflated);
    return place(e, base::FixPath(base), relative, destination);
}

base::Status PackageInstaller::Run::place(const PackageEntry& e, const std::string& base,
                                          const std::string& relative,
                                          const std::string& destination) {
    log("Installing [" + destination + "]");
    const std::size_t slash = relative.rfind('/');
    const std::string fileName = FileNameOf(relative);
    FolderBelow folder = OpenFolderBelow(
        base, slash == std::string::npos ? std::string() : relative.substr(0, slash));
    if (folder.outcome == FolderOutcome::Unsafe) {
        unsafe(e.name);
        return {};
    }
    if (folder.outcome == FolderOutcome::NotCreated) {
        // A package that leaves out one of its files is not installed.
        const std::string text = "Path Error [" + destination + "]";
        log(text);
        fail({base::ErrorCode::Disk, text});
        bool inflated = false;
        return inflateOnly(e, inflated);
    }

    worker_.setLastAction("Saving " + destination);
    StagedFile file(folder.fd.get(), fileName, destination);
    if (base::Status st = file.create(); !st.ok())
        return st;
    base::Status written;
    const FreeSpaceGuard room(folder.fd.get());
    base::Status inflated = reader_.inflate(e, [&](std::string_view piece) {
        written = room.admit(piece.size());
        if (written.ok())
            written = file.write(piece);
        return written.ok();
    });
    if (inflated.code() == base::ErrorCode::Format) {
        decompressionError(inflated.message());
        return {};
    }
    if (inflated.code() == base::ErrorCode::Cancelled)
        return written;
    if (!inflated.ok())
        return inflated;

    // An executable inside an application or plug-in bundle.
    const bool executable = destination.find("/Contents/MacOS") != std::string::npos;
    if (base::Status st = file.commit(executable ? std::optional<unsigned>(0755) : std::nullopt,
                                      StagedFile::Flush::WithThePackage);
        !st.ok())
        return st;
    written_.insert(base);
    if (executable)
        log("Adjusted permissions");
    if (WantsMonoCompanion(fileName))
        return owner_.ConvertStereoToMono(worker_, folder.fd.get(), fileName, destination);
    return {};
}

base::Status PackageInstaller::Run::inflateOnly(const PackageEntry& e, bool& inflated) {
    base::Status st = reader_.inflate(e, [](std::string_view) { return true; });
    inflated = st.ok();
    if (st.code() == base::ErrorCode::Format) {
        decompressionError(st.message());
        return {};
    }
    return st;
}

void PackageInstaller::Run::decompressionError(const std::string& message) {
    log("Decompression error! " + message);
    fail({base::ErrorCode::Format, "Decompression error! " + message});
}

void PackageInstaller::Run::unsafe(const std::string& entryName, const std::string& reason) {
    const std::string text = "Unsafe entry name [" + entryName + "]";
    log(text);
    if (!reason.empty())
        log(reason);
    fail({base::ErrorCode::UnsafeEntry, text});
}

void PackageInstaller::Run::stop(const base::Status& why) {
    // The working text says where it happened and the reason what; before
    // the first entry there is no working text, and the reason stands alone.
    base::Failure at = why.failure();
    if (!working_.empty())
        at.message = working_;
    log(at.message);
    if (!working_.empty())
        log(why.message());
    fail(at);
}

void PackageInstaller::Run::fail(const base::Failure& failure) {
    // The lines are joined as the run's error text joins its lines.
    const std::string line = engine::PackageErrorLine(packageFileName_, failure);
    if (!failure_)
        failure_ = base::Failure{failure.code, line};
    else
        failure_->message += "\r\n" + line;
}

PackageInstaller::PackageInstaller(const model::Folders& folders, const model::Switches& switches,
                                   base::IniFile& installerIni, base::Log& log)
    : folders_(folders), switches_(switches), installerIni_(installerIni), log_(log) {}

base::Status PackageInstaller::InstallPackage(engine::RunReport& worker,
                                              const std::string& packagePath,
                                              const model::TbxDownload& job) {
    return Run(*this, worker, packagePath, job).install();
}

base::Status PackageInstaller::ConvertStereoToMono(engine::RunReport& worker, int folderFd,
                                                   const std::string& stereoName,
                                                   const std::string& stereoPath) {
    worker.setLastAction("CSTOCM [" + stereoPath + "]");
    const std::string monoName = MonoCompanionName(stereoName);
    if (NameTaken(folderFd, monoName))
        return {};
    log("Extracting " + stereoName + "...");
    const std::string folder = stereoPath.substr(0, stereoPath.size() - stereoName.size());
    return WriteMonoCompanion(folderFd, stereoName, monoName, folder + monoName);
}

bool IsStagedArchiveTarget(const std::string& target) {
    return target == "MACPL" || target == "MACAPP";
}

bool PackageInstaller::placedByElevatedStep(const model::TbxDownload& job) const {
    if (IsStagedArchiveTarget(job.Target))
        return true;
    std::lock_guard lock(aaxMutex_);
    return std::any_of(aaxBundles_.begin(), aaxBundles_.end(),
                       [&](const engine::StagedBundle& b) { return b.package == job.dName; });
}

engine::StagedForElevation PackageInstaller::staged() const {
    std::lock_guard lock(aaxMutex_);
    return {pluginArchiveStaged(), apsArchiveStaged(), aaxBundles_};
}

bool PackageInstaller::pluginArchiveStaged() const {
    return PluginArchiveStaged.load(std::memory_order_acquire);
}

bool PackageInstaller::apsArchiveStaged() const {
    return APSArchiveStaged.load(std::memory_order_acquire);
}

void PackageInstaller::clearStagedFlags() {
    PluginArchiveStaged.store(false, std::memory_order_release);
    APSArchiveStaged.store(false, std::memory_order_release);
    std::lock_guard lock(aaxMutex_);
    aaxBundles_.clear();
}

void PackageInstaller::log(const std::string& text) {
    // A line the log cannot take cannot be reported anywhere else either; the
    // log keeps it out of LogLines, and the package goes on.
    log_.WriteLog(text);
}

} // namespace pelorin::install
