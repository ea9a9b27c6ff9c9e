#pragma once

#include "base/Result.h"

#include <string>
#include <vector>

namespace pelorin::install {

// Expands a zip archive into the folder that holds it, the way the Mac's
// archive expander does when Finder opens one: a single top-level item comes
// out as it is ("pl4_plugins.zip" holding "pl4_plugins/..." gives
// "pl4_plugins"), several top-level items go into a folder named after the
// archive without ".zip". Permissions and symbolic links are kept; set-id bits
// are not. An item already there under the same name is replaced, so what the
// caller moves on afterwards is what this archive held.
//
// Nothing in the archive may land outside its place: absolute names, ".."
// and paths through the archive's own symbolic links are refused, and then
// nothing of the archive is left behind. The Finder's "__MACOSX" metadata
// folder is skipped.
//
// What comes out is moved on by paths named in advance (the elevated step's
// "…/Installer/pl4_plugins/Pelorin4.vst"), so a link the archive places on
// such a path would move whatever it leads to. `namedPaths` are those paths
// (absolute; others are ignored): every element of each that lies in what
// this archive expands must be a real folder, or missing; a single top-level
// item must not be a link. Otherwise the archive is refused as a whole. Links
// deeper inside bundles stay as they are.
//
// An entry that inflates past the inflate limit (InflateLimit.h, its
// compressed size taken as at most the archive's size), entries that do so
// together, or a write that would take the free space below its reserve
// (FreeSpaceGuard.h), stop the expansion, and the archive is refused.
//
// `expanded`, when given, gets the name the expansion took beside the archive
// and whether that is the archive's single top-level item.
struct ExpandedName {
    std::string name;
    bool singleItem = false;
};
[[nodiscard]] base::Status ExpandArchiveBeside(const std::string& archivePath,
                                               const std::vector<std::string>& namedPaths = {},
                                               ExpandedName* expanded = nullptr);

// The hidden folders an expansion works in (".expanding-XXXXXX"), left in
// `folder` when the program was killed during one. Only real folders of that
// name go; an error lists what could not be removed.
[[nodiscard]] base::Status RemoveLeftoverExpansions(const std::string& folder);

} // namespace pelorin::install
