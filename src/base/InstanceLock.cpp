#include "base/InstanceLock.h"

#include "base/PrintableText.h"
#include "base/TextUtil.h"
#include "base/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pelorin::base {

namespace {

// Enough for a process id and a program name; the rest of a longer file is
// not read.
constexpr std::size_t kHolderTextBytes = 256;
constexpr std::size_t kProgramNameChars = 64;

std::string ReadHolderText(int fd) {
    char buffer[kHolderTextBytes];
    ssize_t got;
    do
        got = ::pread(fd, buffer, sizeof buffer, 0);
    while (got < 0 && errno == EINTR);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

} // namespace

std::optional<LockHolder> ParseLockHolder(std::string_view text) {
    const std::string firstLine(text.substr(0, text.find('\n')));
    std::size_t digits = 0;
    while (digits < firstLine.size() && digits < 10 && firstLine[digits] >= '0' &&
           firstLine[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    LockHolder holder;
    holder.pid = std::stol(firstLine.substr(0, digits));
    holder.program = Cut(PrintableText(Trim(firstLine.substr(digits))), kProgramNameChars);
    return holder;
}

Status InstanceLock::acquire(const std::string& path, std::string_view program) {
    holder_.reset();
    if (held_)
        return {};
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd_.valid())
        return Status::Fail(ErrorCode::Disk, "cannot open " + path + ": " + std::strerror(errno));
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        if (saved == EWOULDBLOCK) {
            // The holder may not have written its name yet: then it stays unnamed.
            holder_ = ParseLockHolder(ReadHolderText(fd_.get()));
            fd_.reset();
            return Status::Fail(ErrorCode::Refused, path + " is held by another process");
        }
        fd_.reset();
        return Status::Fail(ErrorCode::Disk, "cannot lock " + path + ": " + std::strerror(saved));
    }
    held_ = true;
    // Only a courtesy to the next process: the lock holds without it.
    const std::string text = std::to_string(::getpid()) + " " + std::string(program) + "\n";
    if (::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0)
        (void)WriteAll(fd_.get(), text);
    return {};
}

} // namespace pelorin::base
