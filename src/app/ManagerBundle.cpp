/*
 * Splits the path of the running executable into a bundle root and the rest, and picks the folder
 * for updates, by looking at the path text alone.
 */
#include "app/ManagerBundle.h"

#include <filesystem>

namespace pelorin::app {

namespace fs = std::filesystem;

ManagerPlacement LocateManager(const std::string& executablePath,
                               const std::string& applicationsFolder) {
    ManagerPlacement placement;
    placement.updateFolder = applicationsFolder;
    const auto contents = executablePath.find("/Contents");
    if (contents != std::string::npos) {
        placement.bundle = executablePath.substr(0, contents);
    } else {
#ifndef __APPLE__
        const fs::path folder = fs::path(executablePath).parent_path();
        if (folder.extension() == ".app") {
            placement.bundle = folder.string();
            if (folder.filename() == "Pelorin4Manager.app")
                placement.updateFolder = folder.parent_path().string();
        }
#endif
    }
    // The executable keeps its leading slash: "/Apps/X.app/Contents/MacOS/m" gives bundle
    // "/Apps/X.app" and executable "/Contents/MacOS/m". Without a bundle it stays empty.
    if (!placement.bundle.empty())
        placement.executable = executablePath.substr(placement.bundle.size());
    return placement;
}

} // namespace pelorin::app
