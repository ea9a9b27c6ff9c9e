#include "engine/download/RangePartFile.h"

#include "base/Files.h"
#include "base/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::engine {

RangePartFile::RangePartFile(std::string partPath, std::string sha256)
    : partPath_(std::move(partPath)), recordPath_(RangeRecordPath(partPath_)),
      sha256_(std::move(sha256)) {}

// Something other than a regular file at the partial file's name (a link, a
// FIFO) is no partial file: it goes, rather than failing the package in
// every run from now on. O_NONBLOCK: a FIFO is never waited on.
base::Status RangePartFile::openPart(Start& start) {
    for (bool retried = false;; retried = true) {
        fd_.reset(::open(partPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         0644));
        const int error = fd_.valid() ? EEXIST : errno;
        struct stat st {};
        if (fd_.valid() && ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode))
            return {};
        const bool planted = fd_.valid() || error == ELOOP || error == ENXIO;
        fd_.reset();
        if (!planted || retried || ::unlink(partPath_.c_str()) != 0)
            return base::Status::Fail(base::ErrorCode::Disk,
                                      "cannot create " + partPath_ + ": " + std::strerror(error));
        start.discarded.push_back(partPath_ + " is not a regular file");
    }
}

// The record goes, and the bytes it described with it: without it they
// cannot be told from a single stream's.
base::Status RangePartFile::startClean(Start& start, const std::string& why) {
    start.discarded.push_back(why);
    start.record.reset();
    start.prefix = 0;
    ::unlink(recordPath_.c_str());
    return ::ftruncate(fd_.get(), 0) == 0 ? base::Status{} : failedWrite();
}

base::Result<RangePartFile::Start> RangePartFile::open(const ExpectedSize& expected) {
    Start start;
    if (base::Status opened = openPart(start); !opened.ok())
        return opened.failure();
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return base::Failure{base::ErrorCode::Disk,
                             "cannot read " + partPath_ + ": " + std::strerror(errno)};
    struct stat recordStat {};
    const bool recordThere = ::lstat(recordPath_.c_str(), &recordStat) == 0;
    std::optional<RangeRecord> record = ReadRangeRecord(recordPath_, sha256_);
    std::string unusable = "its resume record cannot be read";
    if (record && !expected.agrees(record->total)) {
        unusable = "its resume record names " + std::to_string(record->total) +
                   " bytes, the package has " + ExpectedSizeText(expected);
        record.reset();
    }
    if (record) {
        // Only bytes the file still holds count.
        std::vector<ByteRange> done;
        for (const ByteRange& r : record->done)
            if (r.last < st.st_size)
                done.push_back(r);
        if (st.st_size != record->total && ::ftruncate(fd_.get(), record->total) != 0) {
            const std::string why = std::strerror(errno);
            if (base::Status clean =
                    startClean(start, "its resume record names " + std::to_string(record->total) +
                                          " bytes, which the file cannot hold (" + why + ")");
                !clean.ok())
                return clean.failure();
            return start;
        }
        record->done = std::move(done);
        start.record = std::move(record);
        return start;
    }
    if (recordThere) {
        if (base::Status clean = startClean(start, unusable); !clean.ok())
            return clean.failure();
        return start;
    }
    // Without a record the file is what a single stream left: its bytes
    // from the start. The final digest catches any that are not this file's.
    start.prefix = st.st_size;
    return start;
}

base::Status RangePartFile::resize(std::int64_t total) {
    if (base::Status flushed = flush(); !flushed.ok())
        return flushed;
    // The writer is idle: what the digest holds or waits for may be cut.
    if (total < hashed_ || (!ahead_.empty() && ahead_.rbegin()->second > total))
        noLongerInOrder();
    return ::ftruncate(fd_.get(), total) == 0 ? base::Status{} : failedWrite();
}

base::Status RangePartFile::writeAt(std::string_view bytes, std::int64_t at) {
    if (!writer_)
        writer_ = std::make_unique<BlockWriter>(
            fd_.get(), partPath_,
            [this](std::string_view block, std::int64_t offset) { written(block, offset); });
    return writer_->write(bytes, at);
}

// Bytes at the digest's end go into it; bytes further on wait (as a range
// of the file) until the bytes before them are in. A write on bytes the
// digest already holds ends it: the file is then read back when complete.
void RangePartFile::written(std::string_view bytes, std::int64_t at) {
    if (!inOrder_)
        return;
    std::int64_t end = at + static_cast<std::int64_t>(bytes.size());
    if (at < hashed_) {
        noLongerInOrder();
        return;
    }
    if (at == hashed_) {
        hash_.update(bytes);
        hashed_ = end;
    } else {
        auto next = ahead_.upper_bound(at);
        if (next != ahead_.begin() && std::prev(next)->second >= at) {
            --next;
            at = next->first;
            end = std::max(end, next->second);
            next = ahead_.erase(next);
        }
        while (next != ahead_.end() && next->first <= end) {
            end = std::max(end, next->second);
            next = ahead_.erase(next);
        }
        ahead_.emplace(at, end);
    }
    catchUp();
}

void RangePartFile::catchUp() {
    while (inOrder_ && !ahead_.empty() && ahead_.begin()->first <= hashed_) {
        const std::int64_t to = ahead_.begin()->second;
        ahead_.erase(ahead_.begin());
        if (to > hashed_ && !hashFromFile(to))
            noLongerInOrder();
    }
}

bool RangePartFile::hashFromFile(std::int64_t to) {
    if (hashed_ >= to)
        return true;
    const std::int64_t added = hash_.updateFromFile(fd_.get(), hashed_, to);
    if (added <= 0)
        return false;
    hashed_ += added;
    return hashed_ == to;
}

void RangePartFile::noLongerInOrder() {
    inOrder_ = false;
    ahead_.clear();
}

base::Status RangePartFile::flush() {
    return writer_ ? writer_->flush() : base::Status{};
}

base::Status RangePartFile::saveRecord(std::int64_t total, const std::vector<ByteRange>& done) {
    if (base::Status flushed = flush(); !flushed.ok())
        return flushed;
    if (fd_.valid() && ::fdatasync(fd_.get()) != 0)
        return failedWrite();
    return WriteRangeRecord(recordPath_, RangeRecord{sha256_, total, done});
}

base::Result<FileDigest> RangePartFile::finish(std::int64_t total) {
    if (base::Status flushed = flush(); !flushed.ok())
        return flushed.failure();
    writer_.reset();
    struct stat st {};
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0)
        return base::Failure{base::ErrorCode::Disk, "cannot read " + partPath_};
    base::Result<FileDigest> digest = FileDigest{};
    // The bytes the digest does not hold yet (those in place from an
    // earlier run among them) are read back.
    if (inOrder_ && st.st_size == total && hashed_ <= total && hashFromFile(total)) {
        digest = FileDigest{hash_.finishHex(), total};
        if (digest.value().sha256.empty())
            digest =
                base::Failure{base::ErrorCode::Other, "cannot compute the SHA-256 of " + partPath_};
    } else {
        digest = Sha256OfOpenFile(fd_.get(), partPath_);
    }
    fd_.reset();
    return digest;
}

// Reads errno, so it must run right after the call that failed.
base::Status RangePartFile::failedWrite() const {
    return base::Status::Fail(base::ErrorCode::Disk,
                              "cannot write " + partPath_ + ": " + std::strerror(errno));
}

} // namespace pelorin::engine
