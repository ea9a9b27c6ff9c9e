/*
 * Carries out an install plan by renames and takes the finished steps back when one fails. RunPlan
 * drives one object through check, prepare and carryOut, in that order: check opens the folders
 * and archives, prepare expands bundles through those descriptors into a temporary folder inside
 * each target folder, and carryOut renames between the two. Each step records what it changed, and
 * undo reads that record to reverse it. Names in the temporary folders matter beyond one run,
 * since Repair tells the leftovers of a killed run by them. The temporary folders are removed when
 * the object goes out of scope.
 */
#include "install/elevated/PlanRunner.h"

#include "base/Clock.h"
#include "base/TextUtil.h"
#include "base/UniqueFd.h"
#include "install/elevated/BundleExpander.h"
#include "install/elevated/FolderAt.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pelorin::install {

namespace {

// Shared by prepare, which makes the folders, and IsTemporaryName, which recognises them in a
// later run. Changing it would make leftovers under the old name invisible to Repair.
const std::string kTemporaryPrefix = ".pelorin-plan-";
// Marks an old bundle renamed into the temporary folder. What follows the prefix is the bundle's
// own name, so Repair can turn ".aside-Foo" back into "Foo".
const std::string kAsidePrefix = ".aside-";

base::Status Refuse(const std::string& why) {
    return base::Status::Fail(base::ErrorCode::Refused, why);
}

// Reads errno itself, so call it straight after the failed system call, before anything else can
// change errno.
base::Status DiskError(const std::string& what) {
    return base::Status::Fail(base::ErrorCode::Disk, what + ": " + std::strerror(errno));
}

// Looks at the name itself and not at what a link points to, so a dangling link counts as present.
// Any failure of the lookup reads as absent.
bool Exists(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The prefix has 14 characters and the random part 6, so only names of exactly 20 characters pass.
// This keeps Repair from deleting other entries that merely begin alike.
bool IsTemporaryName(const std::string& name) {
    return base::StartsWith(name, kTemporaryPrefix) && name.size() == kTemporaryPrefix.size() + 6;
}

// Both names must exist, and they trade places in one step, so neither is ever missing. Returns 0,
// or -1 with errno set, which step uses to tell an unsupported exchange from a real failure.
int Exchange(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return ::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_EXCHANGE);
}

// A plain rename: it fails when the target is a folder with something in it, so callers empty the
// place first.
int Move(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str());
}

// A system folder of the plan, with the temporary folder the run works in.
struct Folder {
    // The folder as the plan writes it.
    std::string shown;
    // Opened once by check. Later renames go through this descriptor, so they stay in the folder
    // that was checked even if its path comes to name another.
    base::UniqueFd fd;
    // Empty until prepare has made the temporary folder; removeTemporaries skips the entry while
    // it is.
    std::string temporaryName;
    base::UniqueFd temporary;
};

// What a step did, so that it can be undone.
enum class Done { Nothing, Placed, Exchanged, MovedAside, Removed };

// Puts right what a killed run left in `folder`: a bundle it had set aside
// goes back when nothing took its place; its temporary folders go.
base::Status Repair(int folder) {
    base::Result<std::vector<std::string>> names = NamesAt(folder);
    if (!names.ok())
        return names.status();
    for (const std::string& name : names.value()) {
        struct stat st {};
        if (!IsTemporaryName(name) ||
            ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        base::Result<base::UniqueFd> temporary = OpenFolderAt(folder, name, name);
        if (!temporary.ok())
            return temporary.status();
        base::Result<std::vector<std::string>> inside = NamesAt(temporary.value().get());
        if (!inside.ok())
            return inside.status();
        // Only set-aside bundles matter here. Anything else in the folder, such as a new bundle
        // not yet placed or an old one left by an exchange, goes with the tree below.
        for (const std::string& item : inside.value()) {
            if (!base::StartsWith(item, kAsidePrefix))
                continue;
            const std::string bundle = item.substr(kAsidePrefix.size());
            if (IsBundleName(bundle) && !Exists(folder, bundle) &&
                Move(temporary.value().get(), item, folder, bundle) != 0)
                return DiskError("cannot put " + bundle + " back");
        }
        // Must come after the loop: a bundle that could not be put back returns early above, which
        // leaves its only copy in place.
        if (base::Status removed = RemoveTreeAt(folder, name); !removed.ok())
            return removed;
    }
    return {};
}

// One run of one plan. It keeps references to its three arguments, so they must outlive it. Call
// check, prepare and carryOut once each, and go on only after success: step looks folders up with
// at(), which throws for a folder that check did not enter.
class Run final {
  public:
    Run(const InstallPlan& plan, const PlanCaller& caller, const ExtraFolder& extra)
        : plan_(plan), caller_(caller), extra_(extra) {}
    // Runs on each way out of RunPlan, after any undo, so a failed prepare also leaves through
    // here. On success this is the point where the replaced and removed bundles are finally
    // deleted.
    ~Run() { removeTemporaries(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Changes nothing on disk. Failures from the helpers are wrapped by Refuse, so the caller sees
    // ErrorCode::Refused whatever code they carried.
    base::Status check() {
        if (base::Status named = CheckPlan(plan_, extra_); !named.ok())
            return Refuse(named.message());
        if (caller_.startedByPkexec && !extra_.empty())
            return Refuse("a run started by pkexec takes no folder besides the system folders");
        if (caller_.startedByPkexec && plan_.root != "/")
            return Refuse("the system root must be / when started by pkexec, not " + plan_.root);
        // Kept apart from root_ because the staging folder is always looked up from the real "/",
        // while the plan's folders are looked up below plan_.root.
        slash_.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Another root is a scratch tree of a caller trusted already (root by
        // hand, or the manager itself): the path up to it may hold links.
        root_.reset(::open(plan_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!slash_.valid() || !root_.valid())
            return Refuse("cannot open the system root " + plan_.root + ": " +
                          std::strerror(errno));
        if (base::Status archives = checkArchives(); !archives.ok())
            return archives;
        // Steps that share a folder share one entry, and so one descriptor and one temporary
        // folder.
        for (const PlanStep& step : plan_.steps) {
            if (folders_.count(step.folder) != 0)
                continue;
            base::Result<base::UniqueFd> fd = openFolder(step.folder);
            if (!fd.ok())
                return Refuse(fd.message());
            folders_[step.folder] = Folder{step.folder, std::move(fd.value()), {}, {}};
        }
        return {};
    }

    // Repairs first and makes the new temporary folders second. The other way round, Repair would
    // take this run's own folders for leftovers and remove them. All expansion ends before
    // carryOut starts, so a bad archive fails the run while the installed bundles are still in
    // place.
    base::Status prepare() {
        // Goes through all the plan folders, not just those this plan names, because the killed
        // run may have had a different plan.
        for (const std::string& shown : PlanFolders()) {
            base::Result<base::UniqueFd> fd = OpenFolderAt(root_.get(), shown, shown);
            if (!fd.ok())
                continue; // a folder that is not there holds nothing to repair
            if (base::Status repaired = Repair(fd.value().get()); !repaired.ok())
                return base::Status::Fail(repaired.code(), shown + ": " + repaired.message());
        }
        // The extra folder is in folders_ only when a step names it; otherwise it is left alone.
        if (const auto extra = folders_.find(extra_.path);
            !extra_.empty() && extra != folders_.end())
            if (base::Status repaired = Repair(extra->second.fd.get()); !repaired.ok())
                return base::Status::Fail(repaired.code(), extra_.path + ": " + repaired.message());
        for (auto& [shown, folder] : folders_) {
            base::Result<base::UniqueFd> temporary =
                MakeTemporaryFolderAt(folder.fd.get(), kTemporaryPrefix, folder.temporaryName);
            if (!temporary.ok())
                return base::Status::Fail(temporary.code(), shown + ": " + temporary.message());
            folder.temporary = std::move(temporary.value());
            // Groups the steps so that each archive is expanded once per folder. With two bundles
            // of one archive going to folder A and a third to folder B, A gets one call with two
            // wanted bundles and B one call with a single one.
            for (const auto& [archive, fd] : archives_) {
                std::vector<WantedBundle> wanted;
                for (const PlanStep& step : plan_.steps)
                    if (step.kind == PlanStep::Kind::Place && step.folder == shown &&
                        step.archive == archive)
                        wanted.push_back({step.inner, step.bundle});
                // This archive serves other folders only, so there is nothing to expand here.
                if (wanted.empty())
                    continue;
                if (base::Status expanded = ExpandBundles(
                        fd.get(), archive, wanted, folder.temporary.get(), caller_.rootOwned);
                    !expanded.ok())
                    return expanded;
            }
        }
        return {};
    }

    // Stops at the first failure, undoes the steps so far and returns the failure's status; an
    // undo that fails does not change it.
    base::Status carryOut(const PlanStepHook& afterStep) {
        std::vector<Done> done;
        for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
            Done did = Done::Nothing;
            base::Status status = step(plan_.steps[i], did);
            // Recorded before the status is looked at, so done[j] always belongs to steps[j]. A
            // failing hook thus finds its own step recorded and has it undone too.
            done.push_back(did);
            if (status.ok() && afterStep)
                status = afterStep(i);
            if (!status.ok()) {
                // Goes from the last change to the first. If step 1 fails, done holds two entries
                // and j takes 1, then 0; testing before the decrement ends the loop without the
                // unsigned index wrapping.
                for (std::size_t j = done.size(); j-- > 0;)
                    undo(plan_.steps[j], done[j]);
                return status;
            }
        }
        return {};
    }

  private:
    // A system folder below the root, never through a link; the extra folder
    // as its path says, like a scratch root: the caller who names it runs
    // the plan with its own rights.
    base::Result<base::UniqueFd> openFolder(const std::string& folder) const {
        // Without an extra folder, the plan's folders all go through the lookup below root_.
        if (extra_.empty() || folder != extra_.path)
            return OpenFolderAt(root_.get(), folder, folder);
        base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            return base::Status::Fail(base::ErrorCode::Disk,
                                      "cannot open " + folder + ": " + std::strerror(errno));
        return fd;
    }

    // Opens each archive once and keeps the descriptor. ExpandBundles later reads from it, so what
    // is expanded is the very file whose type and owner were checked, whatever its name points to
    // by then.
    base::Status checkArchives() {
        base::Result<base::UniqueFd> staging =
            OpenFolderAt(slash_.get(), plan_.staging, plan_.staging);
        if (!staging.ok())
            return Refuse("the staging folder: " + staging.message());
        // Asks the open descriptor and not the path, so the answer is about the same folder the
        // archives are opened from.
        struct stat st {};
        if (::fstat(staging.value().get(), &st) != 0 || st.st_uid != caller_.uid)
            return Refuse("the staging folder " + plan_.staging + " does not belong to user " +
                          std::to_string(caller_.uid));
        // A remove step has no archive to open, and one archive may serve several place steps.
        for (const PlanStep& step : plan_.steps) {
            if (step.kind != PlanStep::Kind::Place || archives_.count(step.archive) != 0)
                continue;
            // O_NOFOLLOW makes a link under the archive's name fail to open. O_NONBLOCK keeps a
            // FIFO there from holding the run up until a writer comes; the regular file check
            // below then refuses it.
            base::UniqueFd fd(::openat(staging.value().get(), step.archive.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd.valid())
                return Refuse("cannot open the archive " + step.archive + " (" +
                              std::strerror(errno) + ")");
            struct stat ast {};
            if (::fstat(fd.get(), &ast) != 0 || !S_ISREG(ast.st_mode))
                return Refuse("the archive " + step.archive + " is not a regular file");
            if (ast.st_uid != caller_.uid)
                return Refuse("the archive " + step.archive + " does not belong to user " +
                              std::to_string(caller_.uid));
            archives_[step.archive] = std::move(fd);
        }
        return {};
    }

    // Sets did only once the change has fully happened. On a failure it stays Nothing, and undo
    // then leaves the step alone.
    base::Status step(const PlanStep& step, Done& did) {
        Folder& folder = folders_.at(step.folder);
        const int at = folder.fd.get();
        const int temporary = folder.temporary.get();
        const std::string& bundle = step.bundle;
        // The prefix keeps the old bundle apart from the new one, which lies in the same temporary
        // folder under the plain name.
        const std::string aside = kAsidePrefix + bundle;
        const std::string shown = step.folder + "/" + bundle;
        if (step.kind == PlanStep::Kind::Remove) {
            // A bundle that is already gone counts as removed, with nothing to undo.
            if (!Exists(at, bundle))
                return {};
            if (Move(at, bundle, temporary, aside) != 0)
                return DiskError("cannot remove " + shown);
            did = Done::Removed;
            return {};
        }
        if (!Exists(at, bundle)) {
            // RENAME_NOREPLACE refuses to overwrite something that appeared since the Exists call.
            // EINVAL means the file system does not know the flag, and only then is a plain rename
            // tried.
            if (::renameat2(temporary, bundle.c_str(), at, bundle.c_str(), RENAME_NOREPLACE) != 0 &&
                (errno != EINVAL || Move(temporary, bundle, at, bundle) != 0))
                return DiskError("cannot place " + shown);
            did = Done::Placed;
            return {};
        }
        // Afterwards the old bundle lies in the temporary folder under its plain name, without the
        // aside prefix. A later Repair therefore keeps the new bundle and drops the old one.
        if (Exchange(temporary, bundle, at, bundle) == 0) {
            did = Done::Exchanged;
            return {};
        }
        // These three errors mean that the exchange is not supported here. Others, such as EACCES,
        // are real failures and get no second try.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return DiskError("cannot replace " + shown);
        // Without an exchange the place is empty for a moment; a run killed
        // then has its next run put the old bundle back (Repair).
        if (Move(at, bundle, temporary, aside) != 0)
            return DiskError("cannot set " + shown + " aside");
        if (Move(temporary, bundle, at, bundle) != 0) {
            // Moving the old bundle back can change errno, and the message should tell why the
            // placing failed.
            const int error = errno;
            (void)Move(temporary, aside, at, bundle);
            errno = error;
            return DiskError("cannot place " + shown);
        }
        did = Done::MovedAside;
        return {};
    }

    // Puts back what the step changed; what cannot be put back now the next
    // run's repair does.
    void undo(const PlanStep& step, Done did) {
        Folder& folder = folders_.at(step.folder);
        const int at = folder.fd.get();
        const int temporary = folder.temporary.get();
        const std::string& bundle = step.bundle;
        const std::string aside = kAsidePrefix + bundle;
        switch (did) {
        case Done::Nothing:
            break;
        // The new bundle goes back into the temporary folder and is deleted with it.
        case Done::Placed:
            (void)Move(at, bundle, temporary, bundle);
            break;
        // An exchange is its own reverse: the same call again brings the old bundle back.
        case Done::Exchanged:
            (void)Exchange(temporary, bundle, at, bundle);
            break;
        // The new bundle has to leave first, since the old one cannot be renamed over a folder
        // that is not empty.
        case Done::MovedAside:
            if (Move(at, bundle, temporary, bundle) == 0)
                (void)Move(temporary, aside, at, bundle);
            break;
        case Done::Removed:
            (void)Move(temporary, aside, at, bundle);
            break;
        }
    }

    void removeTemporaries() {
        for (auto& [shown, folder] : folders_) {
            // No temporary folder was made here, as when check refused the plan or prepare stopped
            // earlier.
            if (folder.temporaryName.empty())
                continue;
            folder.temporary.reset();
            // Left behind, it is the next run's to remove (Repair).
            (void)RemoveTreeAt(folder.fd.get(), folder.temporaryName);
        }
    }

    const InstallPlan& plan_;
    const PlanCaller& caller_;
    const ExtraFolder& extra_;
    base::UniqueFd slash_;
    base::UniqueFd root_;
    // Keyed by the folder as the steps write it. check fills in the descriptors, prepare the
    // temporary folders.
    std::map<std::string, Folder> folders_;
    // Keyed by the archive's name in the staging folder; open until the run ends.
    std::map<std::string, base::UniqueFd> archives_;
};

} // namespace

// The status is settled before the temporary folders are removed, so trouble in removing them does
// not turn a finished run into a failed one.
base::Status RunPlan(const InstallPlan& plan, const PlanCaller& caller,
                     const PlanStepHook& afterStep, const ExtraFolder& extra) {
    Run run(plan, caller, extra);
    if (base::Status checked = run.check(); !checked.ok())
        return checked;
    if (base::Status prepared = run.prepare(); !prepared.ok())
        return prepared;
    return run.carryOut(afterStep);
}

PlanStepHook StepPauseFromEnvironment() {
    const std::chrono::milliseconds pause =
        base::PauseFromEnvironment("PELORIN_PLAN_STEP_PAUSE_MS");
    // carryOut tests the hook before calling it, so an empty one costs nothing.
    if (pause.count() == 0)
        return {};
    // Copies the pause, as the hook is called after this function has returned. It returns OK, so
    // waiting does not fail the step.
    return [pause](std::size_t) {
        std::this_thread::sleep_for(pause);
        return base::Status();
    };
}

} // namespace pelorin::install
