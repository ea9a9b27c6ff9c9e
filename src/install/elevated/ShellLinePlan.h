#pragma once

#include "base/Result.h"
#include "install/elevated/InstallPlan.h"

#include <string>
#include <vector>

namespace pelorin::install {

// An archive Finder opened in the script: where it lies, and what its
// expansion put beside it (one top-level item keeps its name; several go into
// a folder named after the archive).
struct OpenedArchive {
    std::string path;
    std::string expandedName; // the name beside the archive
    bool singleItem = false;  // expandedName is the archive's own top-level item
};

// The install plan for the elevated scripts' shell line: the commands the
// scripts build, and nothing else.
//
// - `rm -rf F/B` and `rm -R F/B` remove bundle B from the system folder F;
// - `mv -f S F` moves the staged bundle S (in what an opened archive expanded
//   into `staging`) into F; after a removal of the same bundle from the same
//   folder it is one placement that replaces it.
//
// Each F is a system folder of the plan below one system root, the same for
// every command, or the folder of `extra` for its one bundle (ExtraFolder,
// InstallPlan.h; the caller gives one only to a run in its own process). Words are single-quoted or
// backslash-escaped, commands separated by ";". Anything else (another command, another option, a
// redirection, a path outside these rules) is refused with a message that
// says what, and nothing runs.
[[nodiscard]] base::Result<InstallPlan> PlanFromShellLine(const std::string& line,
                                                          const std::vector<OpenedArchive>& opened,
                                                          const std::string& staging,
                                                          const ExtraFolder& extra = {});

} // namespace pelorin::install
