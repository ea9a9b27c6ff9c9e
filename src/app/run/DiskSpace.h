#pragma once

#include "engine/download/FreeSpaceWatch.h"
#include "model/Fwd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pelorin::app {

// Free bytes of the file system that holds a folder; empty when it cannot
// be told (the check then lets the run start). The system's own figure is
// the one the downloads watch too (engine::SystemFreeBytes).
using FreeSpaceProbe = engine::FreeBytesReader;

// What the jobs selected for a run need on disk: the package files that will
// be downloaded into the cache, what unpacking them adds, and the plug-in and
// application archives staged in the installer folder, estimated from the
// declared sizes (a package file rarely unpacks to less than itself).
struct SpaceNeeded {
    std::uint64_t download = 0; // bytes, into the cache folder
    std::uint64_t unpacked = 0; // bytes, into the product's folders (mostly sound data)
    std::uint64_t staged = 0;   // bytes, into the installer folder
};

// The installed version of a package on record, -1 when there is none.
using RecordedVersion = std::function<std::int64_t(const std::string& package)>;

// A job whose complete package file the run takes from the cache needs no
// download. Unpacking counts only for packages with no installed version on
// record: a repair, an update or a re-installation writes over files that
// are there already. The staged archives are copies in the installer folder,
// never unpacked. Packaging mode unpacks nothing, offline mode downloads
// nothing.
[[nodiscard]] SpaceNeeded SpaceForRun(const model::JobTable& jobs, const std::string& cacheFolder,
                                      bool packaging, bool offline,
                                      const RecordedVersion& recorded);

// Whether two folders lie on the same file system.
[[nodiscard]] bool SameFileSystem(const std::string& a, const std::string& b);

// Whole megabytes (10^6 bytes), rounded up, for the user.
[[nodiscard]] std::uint64_t Megabytes(std::uint64_t bytes);

} // namespace pelorin::app
