/*
 * Finds which installed files of one package differ from the ledger and puts back just those, from
 * the cached package or from entries fetched off the servers. Both public repairs start with
 * findDamage, which settles the outcome itself when nothing is damaged or the ledger does not fit.
 * Otherwise they pass each damaged file to rewrite, which runs a FileRewrite in the file's folder
 * and logs the result. The wrongBytes flag travels back up from there and decides whether the
 * network repair tries single sources. The first file that cannot be restored ends the repair,
 * with those before it already in place.
 */
#include "install/run/PackageRepair.h"

#include "base/Log.h"
#include "base/UniqueFd.h"
#include "engine/download/Sha256.h"
#include "engine/worker/RunWorker.h"
#include "install/ledger/InstallationVerifier.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerRoots.h"
#include "install/package/FolderBelow.h"
#include "install/package/PackageReader.h"
#include "install/package/StagedFile.h"
#include "install/run/RemoteEntries.h"
#include "model/TbxDownload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::install {

namespace {

// Why a damaged file could not be rewritten from the cached package; the
// package is then installed whole.
struct NoFit {
    std::string reason;
    bool wrongBytes = false; // the package's bytes do not give the installed file
};

std::string ProblemText(FileProblem problem) {
    switch (problem) {
    case FileProblem::Missing:
        return "missing";
    case FileProblem::Changed:
        return "changed since it was installed";
    case FileProblem::WrongMode:
        return "its permissions had changed";
    }
    return "changed since it was installed";
}

std::string OctalMode(unsigned mode) {
    // The mask leaves at most four octal digits, so text always fits: 0100644 comes out as "0644".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// The ledger's relative path split into its folder and its file name; none
// when the name cannot be a file of that folder.
std::optional<std::pair<std::string, std::string>> SplitPath(const std::string& path) {
    // "Samples/a.wav" gives "Samples" and "a.wav"; "a.wav" alone gives an empty folder, the root
    // itself. "Samples/" leaves an empty name and is refused.
    const std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return std::make_pair(std::move(folder), std::move(name));
}

// Why the entries of a package do not hold the ledger file's entry where it
// was installed from (origin names the package); none when they do.
std::optional<std::string> OtherEntry(const std::vector<PackageEntry>& entries,
                                      const LedgerFile& file, const std::string& origin) {
    // The index comes from the ledger and may not suit this package. Code further on uses it as a
    // subscript without a test of its own, relying on this one.
    if (file.entryIndex < 0 || static_cast<std::size_t>(file.entryIndex) >= entries.size())
        return origin + " has no entry " + file.entry;
    const PackageEntry& entry = entries[static_cast<std::size_t>(file.entryIndex)];
    // Name, place and packed size must all agree. The contents are not compared here; the digest
    // settles that once the entry is unpacked.
    if (entry.name != file.entry || entry.offset != file.entryOffset ||
        entry.compressedSize != file.compressedSize)
        return origin + "'s entry " + file.entry + " is not the one that was installed";
    return std::nullopt;
}

// Rewrites one file of the ledger from the cached package.
class FileRewrite final {
  public:
    // origin: where the package's bytes come from, for the reasons given.
    FileRewrite(PackageReader& reader, const LedgerFile& file, std::string folder,
                const std::string& origin)
        : reader_(reader), file_(file), rootFolder_(std::move(folder)), origin_(origin) {}

    // Empty when the file is as the ledger says now.
    [[nodiscard]] std::optional<NoFit> run(FileProblem problem, const std::string& shown) {
        const auto parts = SplitPath(file_.path);
        if (!parts)
            return NoFit{"the ledger names no file at " + shown};
        FolderBelow folder = OpenFolderBelow(rootFolder_, parts->first);
        if (folder.outcome != FolderOutcome::Opened)
            return NoFit{"cannot open the folder of " + shown + ": " + folder.reason};
        // A wrong mode is mended without touching the reader, which repairOverNetwork leaves
        // unopened when no bytes are needed.
        if (problem == FileProblem::WrongMode)
            return restoreMode(folder.fd.get(), parts->second, shown);
        return rewrite(folder.fd.get(), parts->second, shown);
    }

  private:
    std::optional<NoFit> restoreMode(int folderFd, const std::string& name,
                                     const std::string& shown) {
        // O_NOFOLLOW keeps the mode change off a link's target, and O_NONBLOCK keeps the open from
        // waiting on a FIFO lying under the name. The fstat that follows admits regular files
        // only, and fchmod then acts on the very file that was examined.
        const base::UniqueFd fd(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::fchmod(fd.get(), file_.mode) != 0)
            return NoFit{"cannot set the permissions of " + shown + ": " + std::strerror(errno)};
        return std::nullopt;
    }

    std::optional<NoFit> rewrite(int folderFd, const std::string& name, const std::string& shown) {
        if (std::optional<std::string> other = OtherEntry(reader_.entries(), file_, origin_))
            return NoFit{std::move(*other)};
        // OtherEntry has just shown that the index lies within the entries.
        const PackageEntry& entry = reader_.entries()[static_cast<std::size_t>(file_.entryIndex)];
        const bool mono = file_.derived == "mono";
        // An unknown derivation is refused before a staged file is created, since the plain entry
        // would not be the file's contents.
        if (!file_.derived.empty() && !mono)
            return NoFit{"the ledger's " + shown +
                         " is derived in a way this manager does not know"};

        StagedFile out(folderFd, name, shown);
        if (base::Status st = out.create(); !st.ok())
            return NoFit{st.message()};
        engine::Sha256 hash;
        std::uint64_t size = 0;
        std::uint64_t position = 0; // in the stereo entry, for the mono companion
        std::string monoPiece;
        base::Status written;
        // Takes each run of output bytes, already reduced to mono where that applies. The size is
        // raised before the test, so after an overflow it stays above the ledger's size, which is
        // how the code below tells wrong bytes from a failed write. Returning false stops the
        // inflation.
        const auto keep = [&](std::string_view bytes) {
            size += bytes.size();
            if (size > file_.size) { // the ledger's size: more is no longer this file
                written = base::Status::Error(shown + " would grow past its installed size");
                return false;
            }
            hash.update(bytes);
            written = out.write(bytes);
            return written.ok();
        };
        base::Status inflated = reader_.inflate(entry, [&](std::string_view piece) {
            if (!mono)
                return keep(piece);
            // A mono companion keeps the first two bytes of every 4-byte
            // frame; pieces need not start on a frame.
            monoPiece.clear();
            // The position runs on across pieces. A first piece of 6 bytes keeps bytes 0, 1, 4 and
            // 5; the next begins at position 6, so its first two bytes are dropped and bytes 8 and
            // 9 are kept.
            for (const char c : piece)
                if (position++ % 4 < 2)
                    monoPiece += c;
            return keep(monoPiece);
        });
        // Tested before the inflate status, so that a failed write or an oversized file is
        // reported with its own reason rather than as a failure to unpack.
        if (!written.ok())
            return NoFit{written.message(), size > file_.size};
        // Format and TooLarge blame the package's bytes, so another source may help. Other errors
        // leave wrongBytes false, and no source is tried for them.
        if (!inflated.ok())
            return NoFit{"cannot unpack " + file_.entry + ": " + inflated.message(),
                         inflated.code() == base::ErrorCode::Format ||
                             inflated.code() == base::ErrorCode::TooLarge};
        // The size test catches output that ended early, as the lambda only guards against too
        // much. The digest is finished only when the size agrees.
        if (size != file_.size || hash.finishHex() != file_.sha256)
            return NoFit{origin_ + "'s " + file_.entry +
                             " does not give the bytes that were installed",
                         true};
        // A failure to commit is a matter of the local disk, so wrongBytes stays false.
        if (base::Status st = out.commit(file_.mode, StagedFile::Flush::Now); !st.ok())
            return NoFit{st.message()};
        return std::nullopt;
    }

    // The reader, ledger row and origin are borrowed and must outlive this object. The root folder
    // is held by value because the caller passes a temporary.
    PackageReader& reader_;
    const LedgerFile& file_;
    std::string rootFolder_;
    const std::string& origin_;
};

// The entries whose bytes the damaged files need (not those that only lost
// their mode), each once with a file that came from it: a stereo sample and
// its mono companion share one.
std::vector<const LedgerFile*> NeededEntries(const std::vector<const LedgerFile*>& files,
                                             const std::vector<DamagedFile>& damaged) {
    std::vector<const LedgerFile*> needed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The two lists run in step: damaged[i] describes what is wrong with files[i].
        if (damaged[i].problem == FileProblem::WrongMode)
            continue;
        // If a stereo file and its mono companion both name entry 7, the first one seen stands for
        // both and the entry is fetched once.
        if (std::none_of(needed.begin(), needed.end(), [&](const LedgerFile* f) {
                return f->entryIndex == files[i]->entryIndex;
            }))
            needed.push_back(files[i]);
    }
    return needed;
}

} // namespace

// The package's damaged files, each with its row of the ledger.
struct PackageRepair::Damage {
    // The pointers in files aim at elements of rows. Moving a Damage keeps them valid, as the
    // vector's storage moves along; copying one, or growing rows after they are taken, would leave
    // them aimed at the wrong storage.
    std::vector<LedgerFile> rows;
    std::vector<DamagedFile> damaged;
    std::vector<const LedgerFile*> files; // one per damaged file, into rows
};

PackageRepair::PackageRepair(const model::Folders& folders, Ledger& ledger, base::Log& log)
    : folders_(folders), ledger_(ledger), log_(log) {}

// Runs the cheap comparisons first: the installed version, the job's version and the ledger's
// version must all be the same before any installed file is checked. A package with no record (-1)
// therefore normally ends at the first test.
std::optional<PackageRepair::Damage> PackageRepair::findDamage(engine::RunReport& report,
                                                               const model::TbxDownload& job,
                                                               int installedVersion,
                                                               RepairOutcome& outcome) {
    const auto noFit = [&](std::string reason) {
        outcome.repaired = false;
        outcome.reason = std::move(reason);
        return std::nullopt;
    };
    if (installedVersion != job.Version)
        return noFit("installed version " + std::to_string(installedVersion) + " is not " +
                     std::to_string(job.Version));
    base::Result<std::vector<LedgerPackage>> known = ledger_.packages();
    if (!known.ok())
        return noFit("the ledger cannot be read: " + known.message());
    const LedgerPackage* package = nullptr;
    for (const LedgerPackage& p : known.value())
        if (p.name == job.dName)
            package = &p;
    if (package == nullptr)
        return noFit("the ledger has no rows for it");
    if (package->version != job.Version)
        return noFit("the ledger describes version " + std::to_string(package->version));
    base::Result<std::vector<LedgerFile>> rows = ledger_.files(package->id);
    if (!rows.ok())
        return noFit("the ledger cannot be read: " + rows.message());
    // With no rows there is nothing to check the files against, so this must not pass for intact.
    // repairOverNetwork also relies on it when it takes the first row.
    if (rows.value().empty())
        return noFit("the ledger has no rows for it");

    // The verifier walks the ledger by installed records: this package alone.
    const InstallationVerifier verifier(folders_);
    const VerifyReport verified = verifier.verify(
        ledger_, {{job.dName, job.Version}}, {}, [&report](std::size_t done, std::size_t total) {
            report.setLastAction(VerifyProgressText(done, total));
        });
    if (verified.outcome == VerifyOutcome::CouldNotVerify)
        return noFit(verified.reason);
    if (verified.outcome == VerifyOutcome::Intact) {
        log_.WriteLog("Verified [" + job.dName + "]: " + std::to_string(verified.files) +
                      " files intact");
        // An empty result with repaired set means success; both callers return the outcome as it
        // stands.
        outcome.repaired = true;
        return std::nullopt;
    }

    Damage damage;
    // The rows move to their final place before the addresses are taken below.
    damage.rows = std::move(rows.value());
    // Each damaged file by its absolute path, as the verifier names it.
    std::map<std::string, const LedgerFile*> byPath;
    // Rows whose root has no known folder are left out. If the verifier reports such a file as
    // damaged, the lookup below misses and the package is reinstalled whole.
    for (const LedgerFile& f : damage.rows)
        if (const std::string folder = LedgerRootFolder(folders_, f.root); !folder.empty())
            byPath.emplace(folder + "/" + f.path, &f);
    for (const PackageVerdict& verdict : verified.packages)
        for (const DamagedFile& damaged : verdict.damaged) {
            const auto found = byPath.find(damaged.path);
            if (found == byPath.end())
                return noFit("the folder of " + damaged.path + " is unknown");
            // Both lists grow together, so one index serves for the damage and its ledger row.
            damage.damaged.push_back(damaged);
            damage.files.push_back(found->second);
        }
    return damage;
}

// Sets wrongBytes on both ways out, so a value left from an earlier attempt cannot mislead the
// loop in repairOverNetwork.
std::optional<std::string> PackageRepair::rewrite(engine::RunReport& report, PackageReader& reader,
                                                  const LedgerFile& file,
                                                  const DamagedFile& damaged,
                                                  const std::string& origin, bool& wrongBytes) {
    report.setLastAction("Repairing " + damaged.path);
    FileRewrite rewrite(reader, file, LedgerRootFolder(folders_, file.root), origin);
    if (std::optional<NoFit> failed = rewrite.run(damaged.problem, damaged.path)) {
        wrongBytes = failed->wrongBytes;
        return failed->reason;
    }
    wrongBytes = false;
    std::string note = ProblemText(damaged.problem);
    // Both modes go into the log, as in "its permissions had changed: 0600, now 0644".
    if (damaged.problem == FileProblem::WrongMode)
        note += ": " + OctalMode(damaged.actualMode) + ", now " + OctalMode(file.mode);
    log_.WriteLog("Repaired [" + damaged.path + "] (" + note + ")");
    return std::nullopt;
}

RepairOutcome PackageRepair::repair(engine::RunReport& report, const std::string& packagePath,
                                    const model::TbxDownload& job, int installedVersion) {
    RepairOutcome outcome;
    std::optional<Damage> damage = findDamage(report, job, installedVersion, outcome);
    if (!damage)
        return outcome;
    PackageReader reader;
    // The cached package has to open even if only permissions are wrong; repairOverNetwork opens
    // its copy only when bytes are needed.
    if (base::Status opened = reader.open(packagePath); !opened.ok()) {
        outcome.reason = "the cached package cannot be read: " + opened.message();
        return outcome;
    }
    const std::string origin = "the cached package";
    for (std::size_t i = 0; i < damage->damaged.size(); ++i) {
        bool wrongBytes = false;
        // There is just one cached package to read from, so wrongBytes is not looked at and any
        // failure ends the repair. Files rewritten so far stay, and outcome.rewritten still counts
        // them.
        if (std::optional<std::string> failed = rewrite(report, reader, *damage->files[i],
                                                        damage->damaged[i], origin, wrongBytes)) {
            outcome.reason = std::move(*failed);
            return outcome;
        }
        ++outcome.rewritten;
    }
    outcome.repaired = true;
    return outcome;
}

// Works in two stages: first every needed entry is fetched into one sparse copy, then the damaged
// files are rewritten from it. No installed file is touched until the index has matched and all
// needed streams have arrived.
RepairOutcome PackageRepair::repairOverNetwork(engine::RunWorker& worker, std::size_t slot,
                                               const std::string& cachePath,
                                               const model::TbxDownload& job,
                                               int installedVersion) {
    RepairOutcome outcome;
    std::optional<Damage> damage = findDamage(worker, job, installedVersion, outcome);
    if (!damage)
        return outcome;
    const auto noFit = [&](std::string reason) {
        outcome.repaired = false;
        outcome.reason = std::move(reason);
        return outcome;
    };
    // This is empty when only permissions are wrong; the repair then fetches nothing and never
    // opens the reader.
    const std::vector<const LedgerFile*> needed = NeededEntries(damage->files, damage->damaged);

    // The bytes of the damaged entries, in a sparse copy of the package.
    // A partial file of the package by its name: a download of the package
    // clears away what a repair broken off left.
    RemoteEntries remote(worker, job,
                         cachePath + ".v" + std::to_string(job.Version) + ".repair.part");
    PackageReader reader;
    const std::string origin = "the package on the server";
    if (!needed.empty()) {
        // The first entry's stream starts where the header and index end.
        std::uint64_t indexEnd = damage->rows.front().entryOffset;
        // The minimum is taken over all of the package's rows, not just the damaged ones: with
        // offsets 4096, 276 and 900 the index ends at 276, even if only the file at 4096 is
        // damaged.
        for (const LedgerFile& f : damage->rows)
            indexEnd = std::min(indexEnd, f.entryOffset);
        worker.downloadStarting(slot, job);
        log_.WriteLog("Fetching the damaged entries of [" + job.dName + "] from " +
                      std::to_string(remote.sourceCount()) +
                      (remote.sourceCount() == 1 ? " source" : " sources"));
        std::string why;
        // Each failure after downloadStarting leaves through here, so the worker is told that the
        // download has ended. Once downloadEnded has been called below, plain noFit is used
        // instead.
        const auto ended = [&](std::string reason) {
            worker.downloadEnded(0);
            return noFit(std::move(reason));
        };
        if (remote.fetchIndex(indexEnd, why) != RemoteEntries::Fetched::Done)
            return ended("its index cannot be fetched: " + why);
        // Only streams where the installed package had them: an index
        // that names others is another build, whatever its bytes.
        for (const LedgerFile* file : needed)
            if (std::optional<std::string> other = OtherEntry(remote.entries(), *file, origin))
                return ended(std::move(*other));
        for (const LedgerFile* file : needed) {
            // The loop above checked this index against the fetched entries for every needed file.
            const PackageEntry& entry =
                remote.entries()[static_cast<std::size_t>(file->entryIndex)];
            // Passing no source number lets all sources serve the entry; the retry further down
            // names a single one.
            if (remote.fetchEntry(entry, std::nullopt, why) != RemoteEntries::Fetched::Done)
                return ended("cannot fetch entry " + entry.name + ": " + why);
        }
        worker.downloadEnded(0);
        // Opened only now, when the copy holds the index and every stream that will be read from
        // it.
        if (base::Status opened = reader.open(remote.path()); !opened.ok())
            return noFit("the entries fetched cannot be read: " + opened.message());
    }

    for (std::size_t i = 0; i < damage->damaged.size(); ++i) {
        const LedgerFile& file = *damage->files[i];
        bool wrongBytes = false;
        // The first attempt uses the bytes the sources brought together. For a wrong mode it needs
        // no bytes and leaves wrongBytes false, so the loop over single sources is never entered
        // with an unopened reader.
        std::optional<std::string> failed =
            rewrite(worker, reader, file, damage->damaged[i], origin, wrongBytes);
        // The sources together brought other bytes: one of them holds
        // another file under the name. Each alone, until one gives the file.
        for (std::size_t source = 0; failed && wrongBytes && source < remote.sourceCount();
             ++source) {
            log_.WriteLog("Repair of [" + damage->damaged[i].path + "]: " + *failed +
                          "; fetching " + file.entry + " from " + remote.sourceLabel(source) +
                          " alone");
            std::string why;
            worker.downloadStarting(slot, job);
            const RemoteEntries::Fetched fetched = remote.fetchEntry(
                reader.entries()[static_cast<std::size_t>(file.entryIndex)], source, why);
            worker.downloadEnded(0);
            if (fetched != RemoteEntries::Fetched::Done) {
                failed = "cannot fetch entry " + file.entry + ": " + why;
                // The last rewrite set this already; it must stay true for the loop to go on to
                // the next source.
                wrongBytes = true; // the next source may still serve it
                continue;
            }
            // The fetch has changed the copy on disk, so it is opened afresh before it is read. A
            // later file that shares the entry then reads the new bytes too.
            if (base::Status opened = reader.open(remote.path()); !opened.ok())
                return noFit("the entries fetched cannot be read: " + opened.message());
            // With three sources, the first may give wrong bytes again, the second fail to answer
            // and the third give the right file: failed is then empty and the loop ends. A failure
            // that is not about the bytes, such as a full disk, also ends it, with failed still
            // set.
            failed = rewrite(worker, reader, file, damage->damaged[i], origin, wrongBytes);
        }
        // Reached with a reason when the sources ran out or another one could not have helped.
        if (failed)
            return noFit(std::move(*failed));
        ++outcome.rewritten;
    }
    // When only permissions were restored, nothing was fetched and this line would mislead.
    if (!needed.empty())
        log_.WriteLog("Repaired [" + job.dName + "] over the network: " +
                      std::to_string(remote.fetchedBytes()) + " bytes fetched");
    outcome.repaired = true;
    return outcome;
}

} // namespace pelorin::install
