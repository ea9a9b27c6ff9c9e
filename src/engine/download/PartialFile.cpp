/*
 * Keeps an append-only file and a running count of its bytes, so that a download can go on from
 * where it ended. open() takes the count from the file itself, append() and truncate() change it
 * only after their write or cut succeeded, and readAll() reads up to it. Failures come back as a
 * Status that names the path.
 */
#include "engine/download/PartialFile.h"

#include "base/Files.h"
#include "base/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::engine {

PartialFile::~PartialFile() = default;

base::Status PartialFile::fail(const std::string& what, int error) const {
    return base::Status::Error(what + " " + path_ + ": " + std::strerror(error));
}

base::Status PartialFile::open(const std::string& path) {
    path_ = path;
    // O_APPEND: every block lands at the end, also after truncate().
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd_.valid())
        return fail("cannot create", errno);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return fail("cannot read", errno);
    // open() can also succeed on a device or a FIFO, whose st_size is no resume offset. No call
    // failed here, so the error code is given by hand.
    if (!S_ISREG(st.st_mode))
        return fail("cannot create", EEXIST);
    size_ = st.st_size;
    return {};
}

base::Status PartialFile::truncate() {
    if (!fd_.valid())
        return fail("cannot write", EBADF);
    if (::ftruncate(fd_.get(), 0) != 0)
        return fail("cannot write", errno);
    size_ = 0;
    return {};
}

base::Status PartialFile::append(std::string_view bytes) {
    if (!fd_.valid())
        return fail("cannot write", EBADF);
    if (!base::WriteAll(fd_.get(), bytes))
        return fail("cannot write", errno);
    size_ += static_cast<std::int64_t>(bytes.size());
    return {};
}

base::Status PartialFile::readAll(const std::function<void(std::string_view)>& reader) const {
    if (!fd_.valid())
        return fail("cannot read", EBADF);
    std::string block(1 << 16, '\0');
    for (off_t at = 0; at < size_;) {
        // A short read is fine, as the offset moves by what arrived: 100000 bytes may come as
        // 65536 and then 34464.
        const ssize_t n = ::pread(fd_.get(), block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot read", errno);
        if (n == 0) // shorter than it was when opened: not ours to guess why
            return fail("cannot read", EIO);
        reader(std::string_view(block.data(), static_cast<std::size_t>(n)));
        at += n;
    }
    return {};
}

// release() gives up the descriptor first, so the destructor cannot close it again. size_ stays,
// because the transfer reads size() after closing.
base::Status PartialFile::close() {
    if (!fd_.valid())
        return fail("cannot write", EBADF);
    // Closed by hand: a failed close of a written file is a failed write.
    const bool closed = ::close(fd_.release()) == 0;
    if (!closed)
        return fail("cannot write", errno);
    return {};
}

} // namespace pelorin::engine
