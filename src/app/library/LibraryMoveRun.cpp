/*
 * Splits a library move between a worker thread and the loop's thread. Each stage hands onThread a
 * pair: work that touches files, and a continuation posted back to the loop, which writes the
 * records or starts the next stage. The path is start, startCopy, copied and finish, with one
 * thread at a time. Progress crosses threads through the atomics; running_, done_ and plan_ stay
 * on the loop's thread.
 */
#include "app/library/LibraryMoveRun.h"

#include "app/library/LibraryFolder.h"
#include "base/EventLoop.h"

namespace pelorin::app {

LibraryMoveRun::LibraryMoveRun(base::EventLoop& loop, LibraryMove& move)
    : loop_(loop), move_(move) {}

LibraryMoveRun::~LibraryMoveRun() {
    // The join comes first, since the thread writes to members. alive_ goes afterwards, so a
    // continuation still queued finds it expired and does nothing.
    cancel_.cancel();
    if (thread_.joinable())
        thread_.join();
}

base::Status LibraryMoveRun::start(const std::string& to, std::function<void(base::Status)> done) {
    if (running_)
        return base::Status::Error("a library move is already running");
    // What can be told at once is; the room for the library is known once
    // a thread has measured it (a large library has many files).
    base::Result<LibraryFolderCheck> check = move_.checkTarget(to);
    if (!check.ok())
        return check.status();
    done_ = std::move(done);
    running_ = true;
    // from is copied here, so the thread does not read the folders, which belong to the loop's
    // thread.
    onThread(
        [this, from = move_.libraryFolder()] {
            base::Result<std::uint64_t> bytes = LibraryMove::measure(from);
            if (bytes.ok())
                bytesTotal_ = bytes.value();
            return bytes.status();
        },
        [this, to = check.value().folder](base::Status measured) {
            if (!measured.ok()) {
                finish(measured);
                return;
            }
            // measure takes no cancel token, so a cancel made meanwhile is noticed here, before
            // begin writes anything.
            if (cancel_.cancelled()) {
                finish(base::Status::Fail(base::ErrorCode::Cancelled, "cancelled"));
                return;
            }
            base::Result<LibraryMovePlan> plan = move_.begin(to, bytesTotal_.load());
            if (!plan.ok()) {
                finish(plan.status());
                return;
            }
            plan_ = plan.value();
            startCopy();
        });
    return {};
}

void LibraryMoveRun::startCopy() {
    phase_ = static_cast<int>(LibraryMovePhase::Copying);
    onThread(
        [this, plan = plan_, cancel = cancel_, rule = move_.rule()] {
            base::Status copy = LibraryMove::copy(
                plan, cancel,
                [this](LibraryMovePhase phase, std::uint64_t done, std::uint64_t total) {
                    phase_ = static_cast<int>(phase);
                    bytesDone_ = done;
                    bytesTotal_ = total;
                },
                rule);
            // Deleting a large copy can take long, so it is done on this thread; copied then has
            // just the record to drop.
            if (!copy.ok())
                LibraryMove::removeCopy(plan);
            return copy;
        },
        [this](base::Status copy) { copied(std::move(copy)); });
}

LibraryMoveRun::Figures LibraryMoveRun::figures() const {
    return {static_cast<LibraryMovePhase>(phase_.load()), bytesDone_.load(), bytesTotal_.load()};
}

void LibraryMoveRun::onThread(std::function<base::Status()> work,
                              std::function<void(base::Status)> then) {
    // Assigning to a std::thread that is still joinable would end the program.
    if (thread_.joinable())
        thread_.join(); // it has posted its end: nothing is left for it to do
    std::weak_ptr<bool> alive = alive_;
    thread_ = std::thread([this, work = std::move(work), then = std::move(then), alive] {
        base::Status result = work();
        loop_.post([alive, then, result] {
            if (alive.lock())
                then(result);
        });
    });
}

void LibraryMoveRun::copied(base::Status copy) {
    if (!copy.ok()) {
        move_.forgetCopy();
        finish(copy);
        return;
    }
    if (base::Status switched = move_.switchOver(plan_); !switched.ok()) {
        // switchOver has put the records back, so the copy is deleted on the thread and forgotten
        // afterwards; running_ stays true until finish.
        onThread(
            [plan = plan_] {
                LibraryMove::removeCopy(plan);
                return base::Status();
            },
            [this, switched](base::Status) {
                move_.forgetCopy();
                finish(switched);
            });
        return;
    }
    phase_ = static_cast<int>(LibraryMovePhase::Removing);
    onThread(
        [plan = plan_] {
            const std::string left = LibraryMove::removeOld(plan);
            return left.empty() ? base::Status() : base::Status::Fail(base::ErrorCode::Disk, left);
        },
        [this](base::Status removed) {
            // Left on record when some of it stayed: the next start tries again.
            if (removed.ok())
                removed = move_.forgetOld();
            finish(removed);
        });
}

void LibraryMoveRun::finish(base::Status end) {
    // Cleared first, so that done_ already sees running() as false.
    running_ = false;
    if (done_)
        done_(std::move(end));
}

} // namespace pelorin::app
