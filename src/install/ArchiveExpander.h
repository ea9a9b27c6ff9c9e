#pragma once

#include "base/Result.h"

#include <string>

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
[[nodiscard]] Status ExpandArchiveBeside(const std::string& archivePath);
