/*
 * Moves the library while keeping records in installer.ini, so that a start after a crash can tell
 * which copy to keep. While the copy is made, the move-to key names it; switchOver exchanges that
 * for the library and old-folder keys in one flush, and from then on the copy is the library. The
 * plan made by begin carries both paths through the later steps, as switchOver changes the data
 * folder in memory. A marker file in the target shows that the copy may be deleted.
 */
#include "app/library/LibraryMove.h"

#include "app/library/LibraryFolder.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/TextUtil.h"
#include "install/RemovalTally.h"
#include "model/Folders.h"

#include <filesystem>

namespace pelorin::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGeneral = "General";

bool hasMarker(const std::string& folder) {
    return !folder.empty() && base::FileExists(folder + "/" + model::kLibraryMarker);
}

// The product reads its sound data from the library unless it shares the
// previous generation's, which stays where it is. Best effort: every run
// writes it again.
void pointSoundFolder(const base::IniFile& installerIni, const model::Folders& folders) {
    const bool usePL3 = installerIni.readBool(kGeneral, "UsePL3", false);
    if (usePL3 || !base::FileExists(folders.ProductIniPath()))
        return;
    base::IniFile product(folders.ProductIniPath());
    (void)product.writeString(kGeneral, "SoundFolder", folders.SoundFolder(usePL3));
    (void)product.flush();
}

void follow(model::Folders& folders, const std::string& from, const std::string& to) {
    // A cache that was the library itself or its standard sub-folder moves along; one set
    // elsewhere stays. Data is assigned last because FinishLibraryMove passes folders.Data itself
    // as from, and an earlier assignment would change from before the cache comparisons.
    if (folders.Cache == from)
        folders.Cache = to;
    else if (folders.Cache == from + "/" + model::kCacheFolder)
        folders.Cache = to + "/" + model::kCacheFolder;
    folders.Data = to;
}

} // namespace

LibraryMove::LibraryMove(base::IniFile& installerIni, model::Folders& folders,
                         install::TreeCopyRule rule)
    : installerIni_(installerIni), folders_(folders), rule_(std::move(rule)) {}

const std::string& LibraryMove::libraryFolder() const {
    return folders_.Data;
}

base::Result<std::uint64_t> LibraryMove::measure(const std::string& library) {
    // A library that is not there counts as 0 bytes, so its place can still be changed.
    if (!base::FolderExists(library))
        return std::uint64_t{0};
    return install::MeasureTree(library);
}

base::Result<LibraryFolderCheck> LibraryMove::checkTarget(const std::string& to) const {
    LibraryFolderCheck check = CheckLibraryFolder(to, folders_.Data, rule_.freeBytes);
    if (!check.problem.empty())
        return base::Status::Fail(base::ErrorCode::Refused, check.problem);
    // CheckLibraryFolder lets the current library pass, but a move onto itself would record one
    // folder both as the library and as the one to remove.
    if (check.folder == folders_.Data)
        return base::Status::Fail(base::ErrorCode::Refused, "The library is already there.");
    return check;
}

base::Result<LibraryMovePlan> LibraryMove::begin(const std::string& to,
                                                 std::optional<std::uint64_t> measured) {
    base::Result<LibraryFolderCheck> checked = checkTarget(to);
    if (!checked.ok())
        return checked.status();
    const LibraryFolderCheck& check = checked.value();
    LibraryMovePlan plan;
    plan.from = folders_.Data;
    plan.to = check.folder;
    if (!measured) {
        base::Result<std::uint64_t> bytes = measure(plan.from);
        if (!bytes.ok())
            return bytes.status();
        measured = bytes.value();
    }
    // The copy needs its own size plus the reserve: 900 bytes with a reserve of 200 are refused at
    // 1099 free and pass at 1100. Unknown free space does not stop the move.
    plan.bytes = *measured;
    // A full target is refused before anything is written to it.
    if (check.freeBytes && *check.freeBytes < plan.bytes + rule_.reserve)
        return base::Status::Fail(base::ErrorCode::Disk,
                                  "Not enough free space in " + NearestExistingFolder(plan.to) +
                                      ": the library needs " + base::MiB(plan.bytes) + ", " +
                                      base::MiB(*check.freeBytes) + " are free.");
    // Recorded before the folder exists, so that a copy a crash leaves
    // behind is found and removed at the next start.
    if (base::Status recorded = installerIni_.writeString(kGeneral, kLibraryMoveToKey, plan.to);
        !recorded.ok())
        return recorded;
    if (base::Status flushed = installerIni_.flush(); !flushed.ok()) {
        // Taken back in memory as well, or a later flush of the same IniFile would record a copy
        // that was never begun.
        installerIni_.removeKey(kGeneral, kLibraryMoveToKey);
        return flushed;
    }
    std::error_code ec;
    // An existing empty folder is no error here, so only ec is looked at. The marker follows at
    // once, because removeCopy and FinishLibraryMove delete no copy without it.
    fs::create_directories(plan.to, ec);
    base::Status marked =
        ec ? base::Status::Fail(base::ErrorCode::Disk,
                                "The folder " + plan.to + " cannot be created: " + ec.message())
           : base::WriteFileAtomic(plan.to + "/" + model::kLibraryMarker, "");
    if (!marked.ok()) {
        abandon(plan);
        return base::Status::Fail(base::ErrorCode::Disk,
                                  "The folder " + plan.to +
                                      " cannot be written: " + marked.message());
    }
    return plan;
}

base::Status LibraryMove::copy(const LibraryMovePlan& plan, const base::CancelToken& cancel,
                               const LibraryMoveProgress& progress,
                               const install::TreeCopyRule& rule) {
    // With no library to copy, the target keeps just its marker and the move goes on to
    // switchOver.
    if (!base::FolderExists(plan.from))
        return {};
    auto report = [&progress](LibraryMovePhase phase) {
        return [&progress, phase](std::uint64_t done, std::uint64_t total) {
            if (progress)
                progress(phase, done, total);
        };
    };
    if (base::Status copied =
            install::CopyTree(plan.from, plan.to, model::kLibraryMarker, plan.bytes, cancel,
                              report(LibraryMovePhase::Copying), rule);
        !copied.ok())
        return copied;
    return install::VerifyTree(plan.from, plan.to, model::kLibraryMarker, plan.bytes, cancel,
                               report(LibraryMovePhase::Verifying));
}

base::Status LibraryMove::switchOver(const LibraryMovePlan& plan) {
    const std::string before = installerIni_.readString(kGeneral, kLibraryFolderKey, "");
    // Tells a missing key from an empty one, so that undo can remove the key instead of writing an
    // empty value.
    const bool hadBefore = installerIni_.hasKey(kGeneral, kLibraryFolderKey);
    const std::string dataFolder = installerIni_.readString(kGeneral, "DataFolder", "XXX");
    // Returns the records in memory to the state of a copy in progress, with the move-to key set,
    // so that the copy stays on record until forgetCopy drops it. The three writes below all run
    // before the loop looks at the first result, so undo has to cover each of them even when the
    // first one failed.
    auto undo = [&] {
        if (hadBefore)
            (void)installerIni_.writeString(kGeneral, kLibraryFolderKey, before);
        else
            installerIni_.removeKey(kGeneral, kLibraryFolderKey);
        if (dataFolder != "XXX")
            (void)installerIni_.writeString(kGeneral, "DataFolder", dataFolder);
        installerIni_.removeKey(kGeneral, kLibraryOldKey);
        (void)installerIni_.writeString(kGeneral, kLibraryMoveToKey, plan.to);
    };
    // One write of the file says both: the copy is the library, and the old
    // folder is left to remove.
    for (base::Status written :
         {installerIni_.writeString(kGeneral, kLibraryFolderKey, plan.to),
          installerIni_.writeString(kGeneral, kLibraryOldKey, plan.from),
          // "XXX" means the options were never confirmed; a move from the
          // command line does not confirm them.
          dataFolder == "XXX" ? base::Status()
                              : installerIni_.writeString(kGeneral, "DataFolder", plan.to)}) {
        if (!written.ok()) {
            undo();
            return written;
        }
    }
    installerIni_.removeKey(kGeneral, kLibraryMoveToKey);
    if (base::Status flushed = installerIni_.flush(); !flushed.ok()) {
        undo();
        return flushed;
    }
    // Memory follows after the flush, so a failed write leaves the old library in use.
    // pointSoundFolder reads folders_ and so must come after follow.
    follow(folders_, plan.from, plan.to);
    pointSoundFolder(installerIni_, folders_);
    return {};
}

std::string LibraryMove::removeOld(const LibraryMovePlan& plan) {
    install::RemovalTally tally;
    install::RemoveTree(plan.from, tally);
    if (tally.failureCount() == 0)
        return {};
    return "Could not remove " + std::to_string(tally.failureCount()) +
           " entries of the old library, among them " + tally.failures().front();
}

base::Status LibraryMove::forgetOld() {
    // Called once the old folder has gone: while the key is there, the next start tries the
    // removal again.
    installerIni_.removeKey(kGeneral, kLibraryOldKey);
    return installerIni_.flush();
}

void LibraryMove::abandon(const LibraryMovePlan& plan) {
    // Files first, then the record: a crash in between leaves the key for FinishLibraryMove.
    removeCopy(plan);
    forgetCopy();
}

void LibraryMove::removeCopy(const LibraryMovePlan& plan) {
    // The marker guards folders this move did not set up: without it nothing is deleted.
    if (hasMarker(plan.to)) {
        install::RemovalTally tally;
        install::RemoveTree(plan.to, tally);
    }
}

void LibraryMove::forgetCopy() {
    installerIni_.removeKey(kGeneral, kLibraryMoveToKey);
    // Not written: the next start-up finds the key and removes what is left.
    (void)installerIni_.flush();
}

base::Status LibraryMove::run(const std::string& to, const base::CancelToken& cancel,
                              const LibraryMoveProgress& progress) {
    base::Result<LibraryMovePlan> plan = begin(to);
    // begin cleans up after its own failures, so abandon is not needed here.
    if (!plan.ok())
        return plan.status();
    if (base::Status copied = copy(plan.value(), cancel, progress, rule_); !copied.ok()) {
        abandon(plan.value());
        return copied;
    }
    if (base::Status switched = switchOver(plan.value()); !switched.ok()) {
        abandon(plan.value());
        return switched;
    }
    if (progress)
        progress(LibraryMovePhase::Removing, 0, 0);
    // The move stands once the records say so; an old copy that partly
    // stays is tried again at the next start.
    if (const std::string left = removeOld(plan.value()); !left.empty())
        return base::Status::Fail(base::ErrorCode::Disk, left);
    return forgetOld();
}

std::vector<std::string> FinishLibraryMove(base::IniFile& installerIni, model::Folders& folders) {
    std::vector<std::string> lines;
    const std::string made = folders.Data;
    const std::string inUse = LibraryFolderInUse(installerIni, made);
    const std::string movingTo = installerIni.readString(kGeneral, kLibraryMoveToKey, "");
    if (!movingTo.empty()) {
        // A folder that is the library in use is kept. With the library at "/a" and a move to "/b"
        // cut short, "/b" is removed if it has its marker; had the records switched, "/b" would be
        // inUse.
        if (movingTo != inUse && hasMarker(movingTo)) {
            install::RemovalTally tally;
            install::RemoveTree(movingTo, tally);
            lines.push_back("Library move to " + movingTo +
                            " did not finish; its copy was removed");
        }
        installerIni.removeKey(kGeneral, kLibraryMoveToKey);
    }
    follow(folders, folders.Data, inUse);
    const std::string old = installerIni.readString(kGeneral, kLibraryOldKey, "");
    if (!old.empty()) {
        // The records had switched. The sound folder is written again because the earlier run may
        // have ended between its flush and that step.
        pointSoundFolder(installerIni, folders);
        install::RemovalTally tally;
        // The library in use is not removed even if the old key names it; the tally is then empty
        // and the key goes.
        if (old != inUse)
            install::RemoveTree(old, tally);
        // On failure the key stays, so the next start tries again.
        if (tally.failureCount() == 0) {
            installerIni.removeKey(kGeneral, kLibraryOldKey);
            lines.push_back("Library moved to " + inUse + "; the old folder " + old +
                            " was removed");
        } else {
            lines.push_back("The old library folder " + old + " could not be removed whole");
        }
    }
    if (installerIni.changed())
        if (base::Status flushed = installerIni.flush(); !flushed.ok())
            lines.push_back(flushed.message());
    // A library on a drive that is not attached is not made anew elsewhere
    // without a word.
    if (inUse != made && !base::FolderExists(inUse))
        lines.push_back("Library folder not found: " + inUse);
    return lines;
}

} // namespace pelorin::app
