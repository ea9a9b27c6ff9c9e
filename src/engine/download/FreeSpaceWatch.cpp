/*
 * Decides before a write whether the disk can take it and still keep the rule's reserve free. The
 * folder is cut from the path once, at construction. admit() reads the free space on its first
 * call and again once the bytes counted since reach everyBytes; calls in between pass on the count
 * alone.
 */
#include "engine/download/FreeSpaceWatch.h"

#include "base/TextUtil.h"

#include <algorithm>
#include <sys/statvfs.h>

namespace pelorin::engine {

std::optional<std::uint64_t> SystemFreeBytes(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0)
        return std::nullopt;
    return std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize);
}

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/a" gives "/", where the cut at 0 would leave an empty name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

FreeSpaceWatch::FreeSpaceWatch(const std::string& filePath, FreeSpaceRule rule)
    : folder_(FolderOf(filePath)), rule_(std::move(rule)) {}

base::Status FreeSpaceWatch::admit(std::int64_t bytes) {
    sinceCheck_ += bytes;
    if (checked_ && sinceCheck_ < rule_.everyBytes)
        return {};
    checked_ = true;
    sinceCheck_ = 0;
    // A file system that does not say lets the write through: it fails by
    // itself when the disk is full.
    const std::optional<std::uint64_t> free = rule_.read ? rule_.read(folder_) : std::nullopt;
    // A negative count is taken as 0, since the cast would make it huge. With 64 MiB in reserve, a
    // 1 MiB block needs 65 MiB free.
    const std::uint64_t wanted =
        rule_.reserve + static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
    if (!free || *free >= wanted)
        return {};
    return base::Status::Fail(base::ErrorCode::Disk, "not enough free space in " + folder_ +
                                                         ": a download leaves at least " +
                                                         base::MiB(rule_.reserve) + " free (" +
                                                         base::MiB(*free) + " free now)");
}

} // namespace pelorin::engine
