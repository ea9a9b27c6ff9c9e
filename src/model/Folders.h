#pragma once

#include <string>

namespace pelorin::model {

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
    std::string SystemRoot; // prefix of the system folders; empty for the real ones

    [[nodiscard]] std::string InstallerIniPath() const { return Installer + "/installer.ini"; }
    [[nodiscard]] std::string ProductIniPath() const { return Product + "/pelorin4.ini"; }
    [[nodiscard]] std::string OfflineFolder() const { return Data + "/Offline"; }
    // Where the sound data of the packages ("data\sounds\...") is unpacked:
    // the previous generation's data folder when the user shares it (UsePL3).
    [[nodiscard]] const std::string& SoundDataRoot(bool usePL3) const {
        return usePL3 ? PreviousVersionData : Data;
    }
    // An absolute system folder ("/Library/Audio/Plug-Ins/VST") below the system root.
    [[nodiscard]] std::string System(const std::string& absolute) const {
        return SystemRoot + absolute;
    }
};

// The folders below home; PreviousVersionData and SystemLink are filled later
// by the start-up, which reads their files.
[[nodiscard]] Folders MakeFolders(const std::string& home, const std::string& systemRoot);

// The sibling of installer.ini: "homescreen.jpg", "log.bak".
[[nodiscard]] std::string InstallerSibling(const Folders& folders, const std::string& fileName);

} // namespace pelorin::model
