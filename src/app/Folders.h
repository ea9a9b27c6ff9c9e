#pragma once

#include <string>

// Every folder the manager works with, fixed at start-up. Paths are absolute
// and use "/". System folders carry the configured system root in front, so
// tests and demos never write to the real /Applications or /Library.
struct Folders {
    std::string Home;
    std::string Music;
    std::string Product;
    std::string Installer;
    std::string PreviousVersion;
    std::string PreviousVersionData; // from pelorin3.ini, empty when unknown
    std::string Data;
    std::string Cache; // the data folder until a run starts, then Data + "/cache"
    std::string UserAU;
    std::string UserVST;
    std::string Applications;
    std::string AAX;
    std::string SystemLink;

    [[nodiscard]] std::string InstallerIniPath() const { return Installer + "/installer.ini"; }
    [[nodiscard]] std::string ProductIniPath() const { return Product + "/pelorin4.ini"; }
    [[nodiscard]] std::string OfflineFolder() const { return Data + "/Offline"; }
};

// $HOME, or the account's home directory when HOME is empty.
[[nodiscard]] std::string HomeFolder();

// The folders below home; PreviousVersionData and SystemLink are filled later
// by the start-up, which reads their files.
[[nodiscard]] Folders MakeFolders(const std::string& home, const std::string& systemRoot);

// Creates a folder with all missing parents; false when it does not exist afterwards.
bool CreateFolder(const std::string& path);
[[nodiscard]] bool FolderExists(const std::string& path);
[[nodiscard]] bool FileExists(const std::string& path);

// The sibling of installer.ini: "homescreen.jpg", "log.bak".
[[nodiscard]] std::string InstallerSibling(const Folders& folders, const std::string& fileName);
