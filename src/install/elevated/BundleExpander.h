#pragma once

#include "base/Result.h"

#include <string>
#include <vector>

namespace pelorin::install {

// One bundle to take out of an archive: its path inside the archive and the
// name it gets in the folder it is expanded into.
struct WantedBundle {
    std::string inner;
    std::string bundle;
};

// Expands the bundles `wanted` of the zip archive open as `archiveFd` into
// the folder `intoFd` (a fresh temporary folder of the elevated step): the
// entries below each bundle's path, nothing else. Written through
// descriptors, one name at a time, never through a link:
//
// - entry names must be relative paths of plain names (no "/" in front, no
//   ".."), else the archive is refused (ErrorCode::UnsafeEntry);
// - folders get 0755, files with any execute bit 0755, others 0644: set-id
//   bits and write access for group and others never come out of an archive;
// - with `rootOwned` (the step runs as root) everything belongs to root:root;
// - symbolic links are kept when their target is relative and stays inside
//   the bundle; any other link, hard links and special files refuse it;
// - the inflate limit and the free-space reserve hold as for every archive.
//
// Each wanted bundle must come out as a folder, else the archive is refused
// (ErrorCode::Format, "holds no bundle PATH"). `shown` names the archive in
// messages. On failure the caller removes what was written.
[[nodiscard]] base::Status ExpandBundles(int archiveFd, const std::string& shown,
                                         const std::vector<WantedBundle>& wanted, int intoFd,
                                         bool rootOwned);

} // namespace pelorin::install
