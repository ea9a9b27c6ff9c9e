/*
 * Keeps a partial file, its record and a running SHA-256 in step. open() has to come first and
 * tells which earlier bytes can be kept. writeAt() then places bytes at the offsets it is given,
 * while the digest takes them in strictly in file order, with hashed_ marking how far it has come.
 * The digest cannot go back, so bytes below hashed_ must not change any more. finish() comes last.
 */
#include "engine/download/RangePartFile.h"

#include "base/Files.h"
#include "base/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::engine {

RangePartFile::RangePartFile(std::string partPath, std::string sha256)
    : partPath_(std::move(partPath)), recordPath_(RangeRecordPath(partPath_)),
      sha256_(std::move(sha256)) {}

base::Result<RangePartFile::Start> RangePartFile::open() {
    fd_.reset(::open(partPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd_.valid())
        return base::Failure{base::ErrorCode::Disk,
                             "cannot create " + partPath_ + ": " + std::strerror(errno)};
    struct stat st {};
    // Asked of the open descriptor, so the answer holds for the very file that will be written.
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return base::Failure{base::ErrorCode::Disk, "cannot create " + partPath_};
    Start start;
    if (std::optional<RangeRecord> record = ReadRangeRecord(recordPath_, sha256_)) {
        // Only bytes the file still holds count.
        std::vector<ByteRange> done;
        // A range that reaches past the end is dropped whole, not trimmed: with 500 bytes in the
        // file, 400-599 is fetched again in full.
        for (const ByteRange& r : record->done)
            if (r.last < st.st_size)
                done.push_back(r);
        if (st.st_size != record->total && ::ftruncate(fd_.get(), record->total) != 0)
            return failedWrite().failure();
        record->done = std::move(done);
        start.record = std::move(record);
    } else {
        // Without a record the file is what a single stream left: its
        // bytes from the start. The final digest catches any that are
        // not this file's.
        ::unlink(recordPath_.c_str());
        start.prefix = st.st_size;
    }
    return start;
}

base::Status RangePartFile::resize(std::int64_t total) {
    return ::ftruncate(fd_.get(), total) == 0 ? base::Status{} : failedWrite();
}

base::Status RangePartFile::writeAt(std::string_view bytes, std::int64_t at) {
    if (!base::WriteAt(fd_.get(), bytes, at))
        return failedWrite();
    // Bytes that continue the digest go into it at once, rather than being
    // read back later.
    if (at == hashed_) {
        hash_.update(bytes);
        hashed_ += static_cast<std::int64_t>(bytes.size());
    }
    return {};
}

base::Status RangePartFile::saveRecord(std::int64_t total, const std::vector<ByteRange>& done) {
    if (fd_.valid() && ::fdatasync(fd_.get()) != 0)
        return failedWrite();
    return WriteRangeRecord(recordPath_, RangeRecord{sha256_, total, done});
}

base::Status RangePartFile::hashUpTo(std::int64_t upTo) {
    std::string block(1 << 16, '\0');
    while (hashed_ < upTo) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(upTo - hashed_, static_cast<std::int64_t>(block.size())));
        const ssize_t n = ::pread(fd_.get(), block.data(), want, static_cast<off_t>(hashed_));
        if (n < 0 && errno == EINTR)
            continue;
        // pread does not set errno at the end of the file, so a file shorter than upTo is reported
        // as EIO.
        if (n <= 0)
            return base::Status::Fail(base::ErrorCode::Disk,
                                      "cannot read " + partPath_ + ": " +
                                          std::strerror(n == 0 ? EIO : errno));
        hash_.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        hashed_ += n;
    }
    return {};
}

base::Status RangePartFile::hashInPlace(const std::vector<ByteRange>& done, std::int64_t step) {
    if (done.empty() || done.front().first != 0)
        return {};
    // With 0-9999999 in place, hashed_ at 4000000 and a step of 4194304, this call stops at
    // 8194304 and the next one at 10000000.
    return hashUpTo(std::min(done.front().last + 1, hashed_ + step));
}

std::string RangePartFile::finish() {
    // Bytes beyond hashed_ are not in the digest and cannot be read once the file is closed, so
    // hashUpTo() must have reached the file's length before.
    fd_.reset();
    return hash_.finishHex();
}

// Reads errno, so it must run right after the call that failed.
base::Status RangePartFile::failedWrite() const {
    return base::Status::Fail(base::ErrorCode::Disk,
                              "cannot write " + partPath_ + ": " + std::strerror(errno));
}

} // namespace pelorin::engine
