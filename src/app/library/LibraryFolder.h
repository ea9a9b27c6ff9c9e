#pragma once

#include "base/Fwd.h"
#include "engine/download/FreeSpaceWatch.h"
#include "model/Fwd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::app {

// The library is the data folder: the sound data, the package cache, the
// offline package and the manager copy. It stays where the manager always
// put it until the user moves it; installer.ini then names it.
inline constexpr const char* kLibraryFolderName = "Pelorin4Install";

// installer.ini, section "General".
inline constexpr const char* kLibraryFolderKey = "LibraryFolder"; // the library in use
inline constexpr const char* kLibraryMoveToKey = "LibraryMoveTo"; // a copy being made there
inline constexpr const char* kLibraryOldKey = "LibraryOldFolder"; // a copy left to remove
inline constexpr const char* kKeepPackagesKey = "KeepPackages";   // keep the cache after a run

// The library a folder the user picked would hold: the folder itself when
// it carries the library's name, else a sub-folder of that name, so that a
// drive's root or a folder of the user's own never becomes the library (the
// uninstall removes the library's sub-folders by their names). The result
// is absolute and lexically normal; empty for an empty pick.
[[nodiscard]] std::string LibraryFolderFor(const std::string& picked);

// The library installer.ini names, else defaultFolder (the data folder the
// start-up made). A recorded folder that is not absolute is not taken.
[[nodiscard]] std::string LibraryFolderInUse(const base::IniFile& installerIni,
                                             const std::string& defaultFolder);

// What the options dialog tells about a library folder before it is taken.
struct LibraryFolderCheck {
    std::string folder;                     // where the library would be
    std::optional<std::uint64_t> freeBytes; // on its file system; empty when unknown
    std::string problem;                    // empty: the library may go there
};

// The folder must be absolute, the current library or a folder that does
// not exist yet or is empty, not inside the current library nor holding it,
// and its nearest existing folder writable by this user.
[[nodiscard]] LibraryFolderCheck CheckLibraryFolder(const std::string& folder,
                                                    const std::string& current,
                                                    const engine::FreeBytesReader& freeBytes);

// Whether the data folder may be made when it is missing: the manager's own
// always (with its parents); a library the user moved only where the folder
// above it is there, so that a library on a drive that is not attached is
// not made anew on the system disk.
[[nodiscard]] bool MayMakeLibraryFolder(const model::Folders& folders);

// The nearest folder of path that exists (path itself when it does).
[[nodiscard]] std::string NearestExistingFolder(const std::string& path);

} // namespace pelorin::app
