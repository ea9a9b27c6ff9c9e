#include "install/package/StagedFile.h"

#include "base/Files.h"
#include "base/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::install {

namespace {

// Short and independent of the final name, so a final name near the length
// limit of the file system still gets a temporary sibling.
std::string temporaryName() {
    static thread_local std::mt19937 random{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string name = ".pm-";
    for (int i = 0; i < 12; ++i)
        name += digits[random() % 16];
    return name + ".part";
}

} // namespace

StagedFile::StagedFile(int folderFd, std::string name, std::string shownPath)
    : folderFd_(folderFd), name_(std::move(name)), shownPath_(std::move(shownPath)) {}

StagedFile::~StagedFile() {
    discard();
}

void StagedFile::discard() {
    fd_.reset();
    if (!tempName_.empty()) {
        ::unlinkat(folderFd_, tempName_.c_str(), 0);
        tempName_.clear();
    }
}

base::Status StagedFile::fail(const std::string& what) const {
    return base::Status::Error(what + " " + shownPath_ + ": " + std::strerror(errno));
}

base::Status StagedFile::create() {
    discard();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporaryName();
        // O_EXCL never follows a link and never opens a file someone else made.
        fd_.reset(::openat(folderFd_, candidate.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_.valid()) {
            tempName_ = std::move(candidate);
            return {};
        }
        if (errno != EEXIST)
            break;
    }
    return fail("cannot create a temporary file for");
}

base::Status StagedFile::write(std::string_view bytes) {
    if (!fd_.valid())
        return base::Status::Error("not open: " + shownPath_);
    if (!base::WriteAll(fd_.get(), bytes))
        return fail("cannot write");
    return {};
}

base::Status StagedFile::commit(std::optional<unsigned> forcedMode, Flush flush) {
    if (!fd_.valid())
        return base::Status::Error("not open: " + shownPath_);
    mode_t mode = 0644;
    struct stat old {};
    if (forcedMode)
        mode = static_cast<mode_t>(*forcedMode);
    else if (::fstatat(folderFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    // Permission bits are a courtesy to the user: a file system that refuses
    // them still gets the file.
    (void)::fchmod(fd_.get(), mode);
    mode_ = static_cast<unsigned>(mode);
    // The bytes must be on disk before the name points at them, or a crash
    // could leave an empty file under the final name. For a package's entries
    // that flush comes once, for all of them, before the package counts as
    // installed: a crash before it leaves the package unrecorded, and the
    // next run installs it again.
    if (flush == Flush::Now && ::fsync(fd_.get()) != 0)
        return fail("cannot flush");
    // Closed by hand: a failed close of a written file is a failed write.
    if (::close(fd_.release()) != 0)
        return fail("cannot write");
    if (::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0)
        return fail("cannot replace");
    tempName_.clear();
    return {};
}

base::Status SyncFileSystemOf(const std::string& folder) {
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return base::Status::Error("cannot open " + folder + ": " + std::strerror(errno));
#ifdef __linux__
    if (::syncfs(fd.get()) != 0)
        return base::Status::Error("cannot flush " + folder + ": " + std::strerror(errno));
#else
    ::sync();
#endif
    return {};
}

} // namespace pelorin::install
