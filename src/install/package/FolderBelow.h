#pragma once

#include "base/UniqueFd.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelorin::install {

// The folder a package entry's file goes into, below a base folder the
// manager chose. Entry names come from the package file, so nothing below the
// base is trusted: each element is opened relative to its parent with
// O_NOFOLLOW, and a symbolic link on the way stops the walk instead of
// leading somewhere else.
enum class FolderOutcome {
    Opened,
    Unsafe,     // a link, or an empty, "." or ".." element below the base
    NotCreated, // a folder is missing and could not be made (or a file is in the way)
};

struct FolderBelow {
    FolderOutcome outcome = FolderOutcome::NotCreated;
    base::UniqueFd fd;  // the folder, when Opened
    std::string reason; // why not, otherwise
};

// Opens base + "/" + relative ("/" separators; empty means the base itself),
// creating missing folders with their parents. The base is one of the
// manager's own folders and may itself be reached through links. created
// (optional) gains each folder below the base this call made, relative to it.
[[nodiscard]] FolderBelow OpenFolderBelow(const std::string& base, std::string_view relative,
                                          std::vector<std::string>* created = nullptr);

} // namespace pelorin::install
