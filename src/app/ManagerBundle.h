#pragma once

#include <string>

namespace pelorin::app {

// Where the running manager's application bundle is, and where a self-update
// puts the new one.
//
// On macOS the bundle is the executable's path up to its first "/Contents",
// and an update always goes into the Applications folder. A Linux build runs
// from a folder named like a bundle ("Pelorin4Manager.app", the executable and
// its settings file inside): that folder is the bundle, and the update
// replaces it where it is, so the user keeps starting the manager from the
// same place. A manager run from anywhere else (a build folder) has no bundle:
// nothing is copied, and an update goes into the Applications folder.
struct ManagerPlacement {
    std::string bundle;       // empty: not run from a bundle
    std::string executable;   // the executable's path inside the bundle, from its root
    std::string updateFolder; // the folder that receives "Pelorin4Manager.app"
};

[[nodiscard]] ManagerPlacement LocateManager(const std::string& executablePath,
                                             const std::string& applicationsFolder);

} // namespace pelorin::app
