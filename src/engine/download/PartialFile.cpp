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
    notRegular_ = false;
    // O_APPEND: every block lands at the end, also after truncate().
    // O_NONBLOCK: a FIFO planted at the name must not hold the run; for a
    // regular file it changes nothing.
    fd_.reset(::open(path.c_str(),
                     O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd_.valid()) {
        notRegular_ = errno == ELOOP || errno == ENXIO;
        return fail("cannot create", errno);
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return fail("cannot read", errno);
    if (!S_ISREG(st.st_mode)) {
        fd_.reset();
        notRegular_ = true;
        return fail("cannot create", EEXIST);
    }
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

base::Result<std::int64_t> PartialFile::sizeOnDisk() const {
    struct stat st {};
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0)
        return fail("cannot read", fd_.valid() ? errno : EBADF).failure();
    return static_cast<std::int64_t>(st.st_size);
}

base::Result<FileDigest> PartialFile::digest() const {
    if (!fd_.valid())
        return fail("cannot read", EBADF).failure();
    return Sha256OfOpenFile(fd_.get(), path_);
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
