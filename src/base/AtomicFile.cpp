#include "base/AtomicFile.h"

#include "base/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::base {

AtomicFile::AtomicFile(std::string destination, unsigned newFileMode, FileMode rule)
    : destination_(std::move(destination)), newFileMode_(newFileMode), rule_(rule) {}

// Without a successful commit() this removes the temporary file.
AtomicFile::~AtomicFile() {
    discard();
}

Status AtomicFile::fail(const std::string& what) {
    // Saved first, because closing and unlinking in discard() may change errno.
    const int saved = errno;
    discard();
    return Status::Fail(ErrorCode::Disk, what + " (" + destination_ + "): " + std::strerror(saved));
}

void AtomicFile::discard() {
    fd_.reset();
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

Status AtomicFile::open() {
    discard();
    std::string name = destination_ + ".tmp-XXXXXX";
    fd_.reset(::mkstemp(name.data()));
    if (!fd_.valid())
        return Status::Fail(ErrorCode::Disk, "cannot create temporary file (" + destination_ +
                                                 "): " + std::strerror(errno));
    temporary_ = name;
    mode_t mode = static_cast<mode_t>(newFileMode_);
    struct stat old {};
    if (rule_ == FileMode::KeepExisting && ::stat(destination_.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    // A file system that keeps no modes (a FAT stick) may refuse it; what
    // matters there is the bytes. A secret's mode is never left to chance.
    if (::fchmod(fd_.get(), mode) != 0 && rule_ == FileMode::Exactly)
        return fail("cannot set the mode of");
    return {};
}

Status AtomicFile::append(std::string_view bytes) {
    if (!fd_.valid())
        return Status::Fail(ErrorCode::Disk,
                            "cannot write (" + destination_ + "): the file is not open");
    if (!WriteAll(fd_.get(), bytes))
        return fail("cannot write");
    return {};
}

Status AtomicFile::commit() {
    if (!fd_.valid())
        return Status::Fail(ErrorCode::Disk,
                            "cannot write (" + destination_ + "): the file is not open");
    // Data must be on disk before the rename, or a crash could leave the new name with incomplete
    // content.
    if (::fsync(fd_.get()) != 0)
        return fail("cannot flush");
    // Closed by hand: a failed close of a written file is a failed write.
    if (::close(fd_.release()) != 0)
        return fail("cannot flush");
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
        return fail("cannot replace");
    // The temporary name is gone now; clearing it keeps discard() from unlinking it.
    temporary_.clear();
    // The rename itself must reach the disk too, or a crash can bring back
    // the old file (or none).
    const std::string folder = std::filesystem::path(destination_).parent_path().string();
    const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.valid())
        ::fsync(dir.get());
    return {};
}

} // namespace pelorin::base
