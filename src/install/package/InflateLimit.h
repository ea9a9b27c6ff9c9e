#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace pelorin::install {

// How far unpacking may go with bytes from outside: package entries, zip
// archive entries, and what `bxp verify` vouches for. A few megabytes of
// deflate stream can stand for gigabytes of zeros, and nothing else stops them
// before the disk is full.

// An entry may always inflate to this much; real samples and bundles reach it
// only at ordinary ratios.
inline constexpr std::uint64_t InflateFreeBytes = 64ull * 1024 * 1024;
// Past InflateFreeBytes, at most this many times its compressed size.
inline constexpr std::uint64_t InflateMaxRatio = 200;
// Unpacking never takes the free space of a file system below this.
inline constexpr std::uint64_t FreeSpaceReserve = 256ull * 1024 * 1024;

// Empty while an entry of `compressed` bytes that has inflated to `inflated`
// bytes so far is within the limit; otherwise why not.
[[nodiscard]] std::string InflateLimitReason(std::uint64_t compressed, std::uint64_t inflated);

// Empty when writing `bytes` more to a file system with `available` bytes
// free leaves it at least FreeSpaceReserve; otherwise why not.
[[nodiscard]] std::string FreeSpaceReason(std::uint64_t available, std::uint64_t bytes);

// The free-space rule for one file system, asked before each write. The file
// system is the one holding `path` or the open file or folder `fd`; when its
// free space cannot be read, the write is let through (and fails by itself
// when the disk is full).
class FreeSpaceGuard final {
  public:
    explicit FreeSpaceGuard(int fd) : fd_(fd) {}
    explicit FreeSpaceGuard(std::string path) : path_(std::move(path)) {}

    // Empty when `bytes` may be written now; otherwise why not.
    [[nodiscard]] std::string admit(std::uint64_t bytes) const;

  private:
    int fd_ = -1;
    std::string path_;
};

} // namespace pelorin::install
