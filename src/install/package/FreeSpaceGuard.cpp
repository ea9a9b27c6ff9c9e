/*
 * Asks the file system for its free space anew at each call, so that space used by other writers
 * in the meantime counts too.
 */
#include "install/package/FreeSpaceGuard.h"

#include "base/TextUtil.h"

#include <sys/statvfs.h>

namespace pelorin::install {

base::Status CheckFreeSpace(std::uint64_t available, std::uint64_t bytes) {
    // The first test keeps the subtraction from wrapping below zero. With 300 MiB available, 44
    // MiB may be written and one byte more is refused.
    if (available >= FreeSpaceReserve && available - FreeSpaceReserve >= bytes)
        return {};
    return base::Status::Fail(base::ErrorCode::Disk,
                              "not enough free space: writing on would leave less than " +
                                  base::MiB(FreeSpaceReserve) + " free (" + base::MiB(available) +
                                  " free now)");
}

base::Status FreeSpaceGuard::admit(std::uint64_t bytes) const {
    struct statvfs fs {};
    const int got = fd_ >= 0 ? ::fstatvfs(fd_, &fs) : ::statvfs(path_.c_str(), &fs);
    if (got != 0)
        return {};
    // What an unprivileged writer may still use.
    const std::uint64_t available = std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize);
    return CheckFreeSpace(available, bytes);
}

} // namespace pelorin::install
