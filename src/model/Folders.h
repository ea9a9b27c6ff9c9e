#pragma once

#include <string>
#include <string_view>

namespace pelorin::model {

// The names of the files the manager keeps in its folders. A package entry
// may never land on one of them (install/package/EntryDestination).

// In the installer folder, which is the manager's alone (with the log, the
// home screen image, the staged archives and the manager archive).
inline constexpr const char* kInstallerIni = "installer.ini";
// Held by the running manager for its whole life: one instance per product folder.
inline constexpr const char* kInstanceLock = "instance.lock";
// The record of every installed file; SQLite keeps its journal beside it
// under these suffixes.
inline constexpr const char* kLedger = "ledger.sqlite";
inline constexpr std::string_view kLedgerCompanions[] = {"-wal", "-shm", "-journal"};

// In the product folder (shared with the product, which reads them).
inline constexpr const char* kProductIni = "pelorin4.ini";
inline constexpr const char* kSystemLinkFile = "sllink.txt";
inline constexpr const char* kSq5File = "sq5.mmf";
// In the previous-version folder: it names the folder shared sound data goes to.
inline constexpr const char* kPreviousVersionIni = "pelorin3.ini";

// In the data folder.
inline constexpr const char* kOfflineFolder = "Offline";
inline constexpr const char* kManagerCopy = "Pelorin4Manager.app";
inline constexpr const char* kCacheFolder = "cache";
// Written first into every library a move makes: only a folder that holds it
// is ever removed whole as a library of the manager's (a copy a move left
// behind, a moved library the uninstall emptied).
inline constexpr const char* kLibraryMarker = ".pelorin-library";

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

    [[nodiscard]] std::string InstallerIniPath() const { return Installer + "/" + kInstallerIni; }
    [[nodiscard]] std::string ProductIniPath() const { return Product + "/" + kProductIni; }
    [[nodiscard]] std::string OfflineFolder() const { return Data + "/" + kOfflineFolder; }
    [[nodiscard]] std::string InstanceLockPath() const { return Installer + "/" + kInstanceLock; }
    [[nodiscard]] std::string LedgerPath() const { return Installer + "/" + kLedger; }
    // Where the sound data of the packages ("data\sounds\...") is unpacked:
    // the previous generation's data folder when the user shares it (UsePL3).
    [[nodiscard]] const std::string& SoundDataRoot(bool usePL3) const {
        return usePL3 ? PreviousVersionData : Data;
    }
    // The folder the product reads its sound data from (its "SoundFolder"):
    // the shared previous generation's data folder itself, else the library's
    // "data" folder.
    [[nodiscard]] std::string SoundFolder(bool usePL3) const {
        return usePL3 ? PreviousVersionData : Data + "/data";
    }
    // An absolute system folder ("/Library/Audio/Plug-Ins/VST") below the system root.
    [[nodiscard]] std::string System(const std::string& absolute) const {
        return SystemRoot + absolute;
    }
};

// HOME as the folders are built on: absolute (a relative one is taken from
// the working folder) and lexically normal, without "." elements, doubled or
// trailing "/". Other characters, a backslash among them, are part of names.
[[nodiscard]] std::string NormalHome(const std::string& home);

// The folders below home (made normal first); PreviousVersionData and
// SystemLink are filled later by the start-up, which reads their files.
[[nodiscard]] Folders MakeFolders(const std::string& home, const std::string& systemRoot);

// The sibling of installer.ini: "homescreen.jpg", "log.bak".
[[nodiscard]] std::string InstallerSibling(const Folders& folders, const std::string& fileName);

} // namespace pelorin::model
