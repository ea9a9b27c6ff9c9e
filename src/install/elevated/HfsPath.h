#pragma once

#include "base/Result.h"

#include <string>

namespace pelorin::install {

// Colon-separated paths as AppleScript's `path to ... as text` gives them and
// `open file` takes them, on a machine whose one volume is the POSIX root:
// "/home/ann/Music" is "Macintosh HD:home:ann:Music:". A "/" inside an HFS
// name is a ":" in the POSIX name and the other way round, as on the Mac.

// The volume name every path begins with.
inline constexpr const char* kHfsVolume = "Macintosh HD";

// A folder's path ends with ":".
[[nodiscard]] std::string PosixToHfs(const std::string& posixPath, bool isFolder);

// Refuses paths on another volume and the relative forms ("::" climbs a
// level in HFS; "." and ".." would climb in POSIX).
[[nodiscard]] base::Result<std::string> HfsToPosix(const std::string& hfsPath);

} // namespace pelorin::install
