#pragma once

#include <string>
#include <vector>

namespace pelorin::app {

// Where a manager without Internet finds an offline package (a folder
// "Offline" with key.dat, catalog.dat and the manifests): first in its data
// folder, where packaging writes one and where a user copies one without
// administrator rights; then beside the running executable, for a manager
// carried on a stick with its package (for an installed one that folder is
// the system's program folder, /usr/bin with the Debian package).

// The two places in that order: the data folder's "Offline", then the one
// beside the program (left out when the path names no folder).
[[nodiscard]] std::vector<std::string> OfflinePackagePlaces(const std::string& dataFolder,
                                                            const std::string& executablePath);

// Those of the places that hold a folder "Offline", in the same order; none
// means there is no offline package.
[[nodiscard]] std::vector<std::string> FindOfflinePackages(const std::string& dataFolder,
                                                           const std::string& executablePath);

// A file of the offline package: the text of the first of the folders that
// holds it with any text; empty when none does.
[[nodiscard]] std::string ReadOfflineFile(const std::vector<std::string>& packages,
                                          const std::string& name);

} // namespace pelorin::app
