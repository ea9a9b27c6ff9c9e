#pragma once

#include "base/Result.h"

#include <cstdint>
#include <string>
#include <utility>

namespace pelorin::install {

// Unpacking never takes the free space of a file system below this: a
// package or archive that is bigger than announced (or a deflate bomb that
// slipped under the inflate limit) stops before the disk is full.
inline constexpr std::uint64_t FreeSpaceReserve = 256ull * 1024 * 1024;

// Fine when writing `bytes` more to a file system with `available` bytes
// free leaves it at least FreeSpaceReserve; otherwise a Disk failure that
// says why not.
[[nodiscard]] base::Status CheckFreeSpace(std::uint64_t available, std::uint64_t bytes);

// The free-space rule for one file system, asked before each write. The file
// system is the one holding `path` or the open file or folder `fd`; when its
// free space cannot be read, the write is let through (and fails by itself
// when the disk is full).
class FreeSpaceGuard final {
  public:
    explicit FreeSpaceGuard(int fd) : fd_(fd) {}
    explicit FreeSpaceGuard(std::string path) : path_(std::move(path)) {}

    // Fine when `bytes` may be written now; otherwise why not.
    [[nodiscard]] base::Status admit(std::uint64_t bytes) const;

  private:
    int fd_ = -1;
    std::string path_;
};

} // namespace pelorin::install
