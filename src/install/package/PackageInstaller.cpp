#include "install/package/PackageInstaller.h"

#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "base/UniqueFd.h"
#include "engine/download/Sha256.h"
#include "engine/worker/RunErrorText.h"
#include "install/ledger/LedgerRoots.h"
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
#include <utility>
#include <vector>

namespace pelorin::install {

namespace {

constexpr std::size_t kCopyBlock = 256 * 1024;

// Copies a file into a folder block by block, under a temporary name until
// it is complete; copied gets the size and digest of the bytes written.
base::Status CopyInto(const std::string& source, const std::string& folder, const std::string& name,
                      LedgerStaged& copied) {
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
    engine::Sha256 hash;
    for (;;) {
        ssize_t got = ::read(in.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return base::Status::Error("cannot read " + source + ": " + std::strerror(errno));
        if (got == 0)
            break;
        const std::string_view piece(block.data(), static_cast<std::size_t>(got));
        if (base::Status st = out.write(piece); !st.ok())
            return st;
        hash.update(piece);
        copied.size += piece.size();
    }
    if (base::Status st = out.commit(); !st.ok())
        return st;
    copied.sha256 = hash.finishHex();
    return {};
}

} // namespace

// One call of InstallPackage: the package, its job, the working text and
// its failure so far.
class PackageInstaller::Run final {
  public:
    Run(PackageInstaller& owner, engine::RunReport& worker, const std::string& packagePath,
        const model::TbxDownload& job)
        : owner_(owner), worker_(worker), packagePath_(packagePath), job_(job),
          packageFileName_(FileNameOf(packagePath)) {
        files_.package = job.dName;
        files_.version = job.Version;
        files_.product = job.ProductName;
        files_.target = job.Target;
        files_.soundsOnly = job.SoundsOnly;
    }

    base::Status install();
    // What the package wrote, for the ledger.
    PackageFiles takeFiles() { return std::move(files_); }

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
    PackageFiles files_;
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
    // The archive is shared by the run's AAX packages and rewritten by each:
    // its row only says the package staged into it, for where the elevated
    // step places the package's bundles.
    LedgerStaged row;
    row.archive = std::string(kAaxArchive);
    row.root = LedgerRootOf(owner_.folders_, owner_.folders_.Installer);
    row.path = std::string(kAaxArchive);
    files_.staged.push_back(std::move(row));
}

void PackageInstaller::Run::stage(const std::string& logText, const std::string& archiveName,
                                  std::atomic<bool>& staged) {
    log(logText);
    LedgerStaged copied;
    copied.archive = archiveName;
    copied.root = LedgerRootOf(owner_.folders_, owner_.folders_.Installer);
    copied.path = archiveName;
    if (base::Status st = CopyInto(packagePath_, owner_.folders_.Installer, archiveName, copied);
        !st.ok())
        return stop(st);
    files_.staged.push_back(std::move(copied));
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
    // The entry name is the package's, written with "\"; the base folder is
    // a path of this machine, where a "\" is part of a name (in HOME, say).
    const std::string destination = base + "/" + relative;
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
    return place(e, base, relative, destination);
}

base::Status PackageInstaller::Run::place(const PackageEntry& e, const std::string& base,
                                          const std::string& relative,
                                          const std::string& destination) {
    log("Installing [" + destination + "]");
    const std::size_t slash = relative.rfind('/');
    const std::string fileName = FileNameOf(relative);
    const std::string root = LedgerRootOf(owner_.folders_, base);
    std::vector<std::string> created;
    FolderBelow folder = OpenFolderBelow(
        base, slash == std::string::npos ? std::string() : relative.substr(0, slash), &created);
    for (std::string& made : created)
        files_.folders.push_back(LedgerFolder{root, std::move(made)});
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
    // The ledger's digest is taken from the bytes on their way to the file;
    // nothing is read back.
    engine::Sha256 hash;
    std::uint64_t size = 0;
    base::Status inflated = reader_.inflate(e, [&](std::string_view piece) {
        written = room.admit(piece.size());
        if (written.ok())
            written = file.write(piece);
        if (written.ok()) {
            hash.update(piece);
            size += piece.size();
        }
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
    LedgerFile record;
    record.root = root;
    record.path = relative;
    record.entry = e.name;
    record.entryIndex = &e - reader_.entries().data();
    record.entryOffset = e.offset;
    record.compressedSize = e.compressedSize;
    record.size = size;
    record.mode = file.mode();
    record.sha256 = hash.finishHex();
    files_.files.push_back(record);
    if (executable)
        log("Adjusted permissions");
    if (!WantsMonoCompanion(fileName))
        return {};
    LedgerFile mono = std::move(record);
    mono.derived = "mono";
    base::Status converted =
        owner_.ConvertStereoToMono(worker_, folder.fd.get(), fileName, destination, mono);
    if (converted.ok()) {
        const std::size_t cut = relative.size() - fileName.size();
        mono.path = relative.substr(0, cut) + MonoCompanionName(fileName);
        files_.files.push_back(std::move(mono));
    }
    return converted;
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
    installedFiles_.reset();
    Run run(*this, worker, packagePath, job);
    base::Status installed = run.install();
    // Packaging writes nothing but the stored package; nothing is installed.
    if (installed.ok() && !switches_.CreateOffline)
        installedFiles_ = run.takeFiles();
    return installed;
}

std::optional<PackageFiles> PackageInstaller::takeInstalledFiles() {
    return std::exchange(installedFiles_, std::nullopt);
}

base::Status PackageInstaller::ConvertStereoToMono(engine::RunReport& worker, int folderFd,
                                                   const std::string& stereoName,
                                                   const std::string& stereoPath,
                                                   LedgerFile& written) {
    worker.setLastAction("CSTOCM [" + stereoPath + "]");
    const std::string monoName = MonoCompanionName(stereoName);
    if (NameTaken(folderFd, monoName)) {
        written.kept = true;
        return {};
    }
    const std::string folder = stereoPath.substr(0, stereoPath.size() - stereoName.size());
    // The companion's name is derived from the entry's, so it can name a
    // file of the manager's as well ("X CS _s.bxp4" in the cache). Nothing
    // is written, so nothing new goes into the ledger either.
    if (IsManagerOwnFile(folders_, folder + monoName)) {
        log("Not writing [" + folder + monoName + "]: a file of the manager's own");
        written.kept = true;
        return {};
    }
    log("Extracting " + stereoName + "...");
    WrittenFile mono;
    base::Status st = WriteMonoCompanion(folderFd, stereoName, monoName, folder + monoName, &mono);
    written.size = mono.size;
    written.mode = mono.mode;
    written.sha256 = std::move(mono.sha256);
    return st;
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
