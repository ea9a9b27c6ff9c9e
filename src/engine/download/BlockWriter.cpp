#include "engine/download/BlockWriter.h"

#include "base/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>

namespace pelorin::engine {

namespace {

// A chunk goes to the writer once it holds this much; so many may wait.
constexpr std::size_t ChunkBytes = 1024 * 1024;
constexpr std::size_t MaxQueued = 8;

} // namespace

BlockWriter::BlockWriter(int fd, std::string path, Written written)
    : fd_(fd), path_(std::move(path)), written_(std::move(written)),
      thread_([this] { body(); }) {}

BlockWriter::~BlockWriter() {
    {
        std::lock_guard lock(mutex_);
        push();
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

base::Status BlockWriter::write(std::string_view bytes, std::int64_t at) {
    while (!bytes.empty()) {
        const std::int64_t end =
            gathering_.at + static_cast<std::int64_t>(gathering_.bytes.size());
        if (!gathering_.bytes.empty() && (end != at || gathering_.bytes.size() >= ChunkBytes)) {
            std::unique_lock lock(mutex_);
            // The writer falls behind: the receiving thread waits for room.
            changed_.wait(lock, [this] { return queued_.size() < MaxQueued || error_ != 0; });
            push();
            if (error_ != 0)
                return failure();
        }
        // No room is set aside for a whole chunk: blocks of several
        // connections rarely follow one another, and a chunk of one block
        // would cost a large allocation each time.
        if (gathering_.bytes.empty())
            gathering_.at = at;
        const std::size_t n = std::min(bytes.size(), ChunkBytes - gathering_.bytes.size());
        gathering_.bytes.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        at += static_cast<std::int64_t>(n);
    }
    std::lock_guard lock(mutex_);
    return failure();
}

base::Status BlockWriter::flush() {
    std::unique_lock lock(mutex_);
    push();
    changed_.wait(lock, [this] { return (queued_.empty() && !busy_) || error_ != 0; });
    return failure();
}

void BlockWriter::push() {
    if (gathering_.bytes.empty())
        return;
    if (error_ == 0)
        queued_.push_back(std::move(gathering_));
    gathering_ = Chunk{};
    changed_.notify_all();
}

base::Status BlockWriter::failure() const {
    if (error_ == 0)
        return {};
    return base::Status::Fail(base::ErrorCode::Disk,
                              "cannot write " + path_ + ": " + std::strerror(error_));
}

void BlockWriter::body() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
        if (queued_.empty())
            return; // stopping, with everything written
        Chunk chunk = std::move(queued_.front());
        queued_.pop_front();
        busy_ = true;
        changed_.notify_all(); // room in the queue
        lock.unlock();
        const bool ok = base::WriteAt(fd_, chunk.bytes, chunk.at);
        const int error = ok ? 0 : (errno != 0 ? errno : EIO);
#ifdef __linux__
        // The disk starts on the chunk now, while the rest arrives: the sync
        // that ends the file then finds little left to write, and the next
        // file starts sooner. Only a hint; the sync reports any failure.
        if (ok)
            (void)::sync_file_range(fd_, chunk.at, static_cast<off_t>(chunk.bytes.size()),
                                    SYNC_FILE_RANGE_WRITE);
#endif
        if (ok && written_)
            written_(chunk.bytes, chunk.at);
        lock.lock();
        busy_ = false;
        if (!ok && error_ == 0) {
            error_ = error;
            queued_.clear();
        }
        changed_.notify_all();
    }
}

} // namespace pelorin::engine
