#pragma once

#include "base/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pelorin::engine {

// Free bytes of the file system that holds a folder; empty when it cannot
// be told.
using FreeBytesReader = std::function<std::optional<std::uint64_t>(const std::string& folder)>;

// statvfs: the space an ordinary user may still fill.
[[nodiscard]] std::optional<std::uint64_t> SystemFreeBytes(const std::string& folder);

// How a download watches the disk it fills. The check before the run counts
// the declared sizes; a mirror that sends more, or another program that
// fills the disk meanwhile, is caught here.
struct FreeSpaceRule {
    FreeBytesReader read = SystemFreeBytes;
    // Looked at before the first byte and again after each this many.
    std::int64_t everyBytes = 4 * 1024 * 1024;
    // A download never takes the disk below this, so that the unpacking,
    // the settings files and the rest of the system still have room.
    std::uint64_t reserve = 64 * 1024 * 1024;
};

// The free space of the file system that holds a file, while the file grows.
class FreeSpaceWatch final {
  public:
    FreeSpaceWatch(const std::string& filePath, FreeSpaceRule rule);

    // bytes are about to be written. A Disk failure, "not enough free
    // space …", when the disk has come within the reserve.
    [[nodiscard]] base::Status admit(std::int64_t bytes);

  private:
    std::string folder_;
    FreeSpaceRule rule_;
    std::int64_t sinceCheck_ = 0;
    bool checked_ = false;
};

} // namespace pelorin::engine
