/*
 * Builds every folder path by joining strings to a home folder and a system root, and offers small
 * disk checks that use std::error_code, so that a file system error gives false instead of an
 * exception.
 */
#include "app/Folders.h"

#include "app/TextUtil.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

Folders MakeFolders(const std::string& home, const std::string& systemRoot) {
    Folders f;
    f.Home = home;
    f.Music = home + "/Music";
    f.Product = home + "/Music/Pelorin4";
    f.Installer = f.Product + "/Installer";
    f.PreviousVersion = home + "/Music/Pelorin3";
    f.Data = home + "/Library/Application Support/Pelorin4Install";
    f.Cache = f.Data;
    f.UserAU = home + "/Library/Audio/Plug-Ins/Components";
    f.UserVST = home + "/Library/Audio/Plug-Ins/VST";
    // An empty systemRoot gives "/Applications"; "/tmp/demo" gives "/tmp/demo/Applications". The
    // per-user folders above hang on home alone.
    f.Applications = systemRoot + "/Applications";
    f.AAX = systemRoot + "/Library/Application Support/Avid/Audio/Plug-Ins";
    return f;
}

bool CreateFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // create_directories also returns false for a folder that was there before, so the answer
    // comes from looking at the path afterwards.
    return fs::is_directory(path, ec);
}

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

std::string InstallerSibling(const Folders& folders, const std::string& fileName) {
    return ReplaceAll(folders.InstallerIniPath(), "installer.ini", fileName);
}
