#include "install/package/InflateLimit.h"

#include <cstdint>
#include <sys/statvfs.h>

namespace pelorin::install {

namespace {

std::string MiB(std::uint64_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

} // namespace

std::string InflateLimitReason(std::uint64_t compressed, std::uint64_t inflated) {
    if (inflated <= InflateFreeBytes)
        return {};
    // No size the index can claim may overflow the product.
    if (compressed > UINT64_MAX / InflateMaxRatio || inflated <= compressed * InflateMaxRatio)
        return {};
    return "inflates past " + MiB(InflateFreeBytes) + " at more than " +
           std::to_string(InflateMaxRatio) + " times its compressed size of " +
           std::to_string(compressed) + " bytes";
}

std::string FreeSpaceReason(std::uint64_t available, std::uint64_t bytes) {
    if (available >= FreeSpaceReserve && available - FreeSpaceReserve >= bytes)
        return {};
    return "not enough free space: writing on would leave less than " + MiB(FreeSpaceReserve) +
           " free (" + MiB(available) + " free now)";
}

std::string FreeSpaceGuard::admit(std::uint64_t bytes) const {
    struct statvfs fs {};
    const int got = fd_ >= 0 ? ::fstatvfs(fd_, &fs) : ::statvfs(path_.c_str(), &fs);
    if (got != 0)
        return {};
    // What an unprivileged writer may still use.
    const std::uint64_t available = std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize);
    return FreeSpaceReason(available, bytes);
}

} // namespace pelorin::install
