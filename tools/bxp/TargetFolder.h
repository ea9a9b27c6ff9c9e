#pragma once

#include "install/PackageFormat.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bxp {

// The folder a package is unpacked into. Nothing already below it can
// redirect a write: each folder on the way to a file is opened relative to its
// parent with O_NOFOLLOW, so a symbolic link anywhere below the folder is
// refused, never followed; and a file is written under a temporary name and
// renamed over the old one, so a hard link leading out keeps its old bytes.
// (The folder itself is the caller's choice and may be reached through links.)
class TargetFolder final {
  public:
    TargetFolder() = default;
    ~TargetFolder();
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    // Creates the folder when it is missing and opens it.
    [[nodiscard]] PackageStatus open(const std::string& path);

    // Receives a sink for the file's bytes and feeds it; a failed write stops
    // the feeding (the sink returns false).
    using Producer = std::function<PackageStatus(const PackageSink& sink)>;

    // Creates or replaces the file at relative ("/" separators, plain
    // elements only), creating missing folders on the way. Messages name the
    // part of the path at fault; the file stays as it was on failure.
    [[nodiscard]] PackageStatus writeFile(std::string_view relative, const Producer& produce);

  private:
    int fd_ = -1;
    std::uint64_t tempCounter_ = 0;
};

} // namespace bxp
