#include "model/Folders.h"

#include <filesystem>

namespace pelorin::model {

namespace fs = std::filesystem;

std::string NormalHome(const std::string& home) {
    fs::path path(home.empty() ? std::string("/") : home);
    if (path.is_relative()) {
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec);
        // Without a working folder a relative HOME has no place; the root
        // stands in, as for an account without a home.
        path = ec ? fs::path("/") : absolute;
    }
    std::string normal = path.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    // POSIX lets an implementation give a leading "//" a meaning of its own;
    // here it is the root like any other.
    while (normal.size() > 1 && normal[0] == '/' && normal[1] == '/')
        normal.erase(0, 1);
    return normal;
}

Folders MakeFolders(const std::string& home, const std::string& systemRoot) {
    Folders f;
    f.Home = NormalHome(home);
    // The root as home ("/") would give "//Music" below.
    const std::string below = f.Home == "/" ? std::string() : f.Home;
    f.Music = below + "/Music";
    f.Product = f.Music + "/Pelorin4";
    f.Installer = f.Product + "/Installer";
    f.PreviousVersion = f.Music + "/Pelorin3";
    f.Data = below + "/Library/Application Support/Pelorin4Install";
    f.Cache = f.Data;
    f.UserAU = below + "/Library/Audio/Plug-Ins/Components";
    f.UserVST = below + "/Library/Audio/Plug-Ins/VST";
    f.SystemRoot = systemRoot;
    f.Applications = f.System("/Applications");
    f.AAX = f.System("/Library/Application Support/Avid/Audio/Plug-Ins");
    return f;
}

std::string InstallerSibling(const Folders& folders, const std::string& fileName) {
    // Beside the file, not by replacing its name in the path: a home folder
    // may hold that name too.
    return folders.Installer + "/" + fileName;
}

} // namespace pelorin::model
