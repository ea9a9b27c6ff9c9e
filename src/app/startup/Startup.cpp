#include "app/startup/Startup.h"

#include "app/CredentialStore.h"
#include "app/MainView.h"
#include "app/OfflinePackage.h"
#include "app/ProgramSettings.h"
#include "app/library/LibraryFolder.h"
#include "app/library/LibraryMove.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/download/RangeRecord.h"
#include "engine/http/ConnectionLoss.h"
#include "engine/http/Requests.h"
#include "engine/worker/TbxDLThread.h"
#include "install/elevated/ArchiveExpander.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace pelorin::app {

namespace {

constexpr size_t Sq5FileSize = 65568;

// Why the manager cannot start online. Only a connection that failed is the
// user's line to check; a test address that answered with an error status
// shows that the line works and the fault lies with that server.
std::string NotOnlineText(const base::Result<long>& probe) {
    if (probe.ok())
        return engine::HttpStatusText(probe.value()) +
               " to the manager's Internet connection test. Please try again later.";
    if (probe.code() != base::ErrorCode::Network)
        return "The manager's Internet connection test failed: " + probe.message();
    // The user reads why in words, not in the HTTP library's.
    return engine::ServerUnreachableText(probe.failure()) +
           ". This tool requires you to be connected to the Internet unless "
           "you have prepared an offline installation package.";
}

} // namespace

std::string InstallationBusyText(const std::optional<base::LockHolder>& holder) {
    std::string who = "Another Pelorin 4 Manager";
    if (holder)
        who += " (" + (holder->program.empty() ? std::string() : holder->program + ", ") +
               "process " + std::to_string(holder->pid) + ")";
    return who + " is using this installation; try again when it has finished.";
}

Startup::Startup(const ProgramSettings& settings, const StartupEnvironment& env, MainView& view,
                 CredentialStore& credentials, base::Log& log, engine::TbxDLThread& worker,
                 engine::Requests& requests, base::IniFile& installerIni, ProcessState& state)
    : settings_(settings), env_(env), view_(view), credentials_(credentials), log_(log),
      worker_(worker), requests_(requests), installerIni_(installerIni), state_(state) {}

// The store has three outcomes: a key, which is returned untrimmed; no entry, which falls through
// silently; and an error, which is logged first. The last two end at installer.ini, so
// installerIni_ must be open before this is called.
std::string Startup::RememberedKey() {
    base::Result<std::optional<std::string>> r = credentials_.readKey();
    if (r.ok() && r.value())
        return *r.value();
    if (!r.ok())
        log_.WriteLog("Credential store not available: " + r.message());
    // An earlier manager kept the key in installer.ini; it stays usable until
    // Connect has moved it into the credential store.
    return base::Trim(installerIni_.readString("General", "CID", ""));
}

void Startup::shown() {
    log_.WriteLog("Creating GUI");
    // Offline mode overrides the CreateOffline value that create() read from installer.ini. The
    // change is made in memory and not written back here.
    if (state_.OfflineMode)
        state_.switches.CreateOffline = false;
}

// Packaging writes the offline package into the library, which a move may
// have taken away from the manager's own data folder. installer.ini is only
// read here: nothing is written before the installation is locked. The
// library it names is the one FinishLibraryMove keeps later on, whether or
// not a move was left midway.
std::string Startup::LibraryInUse() const {
    const model::Folders made = model::MakeFolders(env_.home, settings_.SystemRoot);
    base::IniFile records;
    if (!records.open(made.InstallerIniPath()).ok())
        return made.Data;
    return LibraryFolderInUse(records, made.Data);
}

base::Task<bool> Startup::create(base::CancelToken cancel) {
    model::Folders& folders = state_.folders;
    if (env_.executablePath.find(".zip") != std::string::npos) {
        EndWithPrompt(view_, "Error",
                      "The manager cannot be run from a ZIP archive. Please extract to a folder "
                      "of your choice and then run the manager from there.");
        co_return false;
    }
    state_.StatusOverride.clear();
    folders.PreviousVersionData.clear();
    state_.OfflineMode = false;
    state_.ShutdownDone = false;

    worker_.start();

    // The decision rests on the status alone; no answer counts as offline.
    const base::Result<long> probe =
        co_await requests_.probe(settings_.ConnectivityTestUrl, cancel);
    if (cancel.cancelled())
        co_return false;
    const bool online = probe.ok() && probe.value() == 200;
    state_.offlinePackages.clear();
    if (!online) {
        state_.offlinePackages = FindOfflinePackages(LibraryInUse(), env_.executablePath);
        if (state_.offlinePackages.empty()) {
            EndWithPrompt(view_, "ERROR", NotOnlineText(probe));
            co_return false;
        }
        state_.OfflineMode = true;
        display_.keyBoxText = base::Trim(ReadOfflineFile(state_.offlinePackages, "key.dat"));
        display_.keyBoxEnabled = false;
    }

    // Before anything is written: two managers at once would write into the
    // same settings files and partial downloads. (A start that cannot go on
    // without Internet has ended above without creating anything.)
    if (!lockInstallation())
        co_return false;
    folders = model::MakeFolders(env_.home, settings_.SystemRoot);
    base::CreateFolder(folders.Product);
    state_.NewInstallation = !base::FileExists(folders.ProductIniPath());
    base::CreateFolder(folders.Installer);
    const std::string logPath = folders.Installer + "/log.txt";
    const base::Status kept = base::KeepPreviousLog(logPath, folders.Installer + "/log.1.txt");
    if (!log_.open(logPath))
        std::fprintf(stderr, "pelorin-manager: cannot create the log file %s: %s\n",
                     logPath.c_str(), std::strerror(errno));
    if (!kept.ok())
        log_.WriteLog(kept.message());
    // A write or download killed between creating and renaming its temporary
    // file leaves it behind; nothing else would ever remove it.
    for (const std::string& file :
         {folders.InstallerIniPath(), folders.ProductIniPath(), folders.Product + "/sllink.txt",
          folders.Product + "/Installer/pl4_man.zip",
          model::InstallerSibling(folders, "homescreen.jpg")})
        if (base::Status removed = base::RemoveStaleTemporaries(file); !removed.ok())
            log_.WriteLog(removed.message());
    // Likewise the folder a staged archive was being expanded into.
    if (base::Status removed = install::RemoveLeftoverExpansions(folders.Installer); !removed.ok())
        log_.WriteLog(removed.message());

    model::Switches& switches = state_.switches;
    switches.GUIScale = 5;
    {
        base::IniFile productIni;
        if (base::Status read = productIni.open(folders.ProductIniPath()); !read.ok())
            log_.WriteLog("Using default product settings: " + read.message());
        switches.GUIScale = model::ClampGUIScale(productIni.readInteger("General", "GUIScale", 5));
    }

    switches.InstallAAX = base::FolderExists(folders.AAX);

    log_.WriteLog(std::string("[BRENNOX-P4M ") + ManagerVersion + "] [20191229-1]");
    log_.WriteLog(state_.OfflineMode ? "Install Mode: Offline" : "Install Mode: Online");
    log_.WriteLog("Manager location: " + env_.executablePath);
    if (!settings_.CaFile.empty())
        log_.WriteLog("Extra CA file: " + settings_.CaFile +
                      (base::FileExists(settings_.CaFile) ? "" : " (missing)"));
    log_.WriteLog("Verifying directories.");
    log_.WriteLog("PL3 folder: " + folders.PreviousVersion);
    log_.WriteLog("Pro Tools plugin folder: " +
                  (switches.InstallAAX ? folders.AAX : std::string("N/A")));

    {
        // The library may have been moved; a move an earlier run left midway
        // is finished or undone before anything uses the folder.
        base::IniFile records;
        if (records.open(folders.InstallerIniPath()).ok())
            for (const std::string& line : FinishLibraryMove(records, folders))
                log_.WriteLog(line);
    }
    if (MayMakeLibraryFolder(folders)) {
        base::CreateFolder(folders.Data);
        base::CreateFolder(folders.Data + "/cache");
    }
    // A download killed while it wrote its resume record leaves the record's
    // temporary file in the cache folder.
    if (base::Status removed = engine::RemoveStaleRangeRecordTemporaries(folders.Data + "/cache");
        !removed.ok())
        log_.WriteLog(removed.message());

    const std::string pl3Ini = folders.PreviousVersion + "/pelorin3.ini";
    if (base::FileExists(pl3Ini)) {
        base::IniFile previous;
        if (base::Status read = previous.open(pl3Ini); !read.ok())
            log_.WriteLog("Using no PL3 settings: " + read.message());
        folders.PreviousVersionData = previous.readString("General", "DataPath", "");
        log_.WriteLog("PL3 Data Folder: " + folders.PreviousVersionData);
    } else {
        log_.WriteLog("PL3 settings not found [" + pl3Ini + "]");
    }

    loadInstallerSettings();

    log_.WriteLog("Checking system data");
    writeFixedProductSettings();
    initSq5File();

    log_.WriteLog("Checking system link");
    if (!setUpSystemLink()) {
        EndWithPrompt(view_, "ERROR", "Error initializing installer. Please contact tech support!");
        co_return false;
    }

    loadSwitches();

    if (!state_.OfflineMode) {
        log_.WriteLog("Checking official manager version number");
        // No version is known when the file could not be fetched: nothing is offered.
        const engine::TextAnswer version =
            co_await requests_.text(settings_.StaticContentUrl + "pm4mac.ver", cancel);
        CurVersion_ = version.ok() ? version.value() : std::string();
        log_.WriteLog("Checking information server status");
        const engine::TextAnswer status =
            co_await requests_.text(settings_.StaticContentUrl + "status4.txt", cancel);
        if (cancel.cancelled())
            co_return false;
        // What the user is shown when the service is not up.
        if (status.ok()) {
            ServerStatus_ = status.value();
        } else if (status.code() == base::ErrorCode::Network) {
            // The user reads why in words; support reads libcurl's in the log.
            log_.WriteLog("status4.txt: " + status.message());
            ServerStatus_ = engine::ServerUnreachableText(status.failure());
        } else {
            ServerStatus_ = "ERROR: " + status.message();
        }
    }

    display_.uninstallEnabled = !state_.NewInstallation;
    const std::string image = model::InstallerSibling(folders, "homescreen.jpg");
    if (base::FileExists(image))
        display_.homeScreenImage = image;

    log_.WriteLog("Initialization complete");
    log_.WriteLog("");
    co_return true;
}

bool Startup::lockInstallation() {
    const model::Folders folders = model::MakeFolders(env_.home, settings_.SystemRoot);
    base::CreateFolder(folders.Installer);
    const std::string program = std::filesystem::path(env_.executablePath).filename().string();
    const base::Status locked = instanceLock_.acquire(folders.InstanceLockPath(), program);
    if (locked.ok())
        return true;
    if (locked.code() == base::ErrorCode::Refused)
        EndWithPrompt(view_, "ERROR", InstallationBusyText(instanceLock_.holder()));
    else
        EndWithPrompt(view_, "ERROR", "Error initializing installer: " + locked.message());
    return false;
}

void Startup::loadInstallerSettings() {
    state_.EID.clear();
    const std::string path = state_.folders.InstallerIniPath();
    const bool exists = base::FileExists(path);
    if (exists)
        log_.WriteLog("Loading profile");
    // An installer.ini that exists but cannot be read keeps its install
    // records: the defaults stand in for this run and the file is not written.
    if (base::Status read = installerIni_.open(path); !read.ok())
        log_.WriteLog("Using default installer settings: " + read.message());
    if (!exists)
        log_.WriteLog("Creating profile");
    // An earlier manager kept the customer key in installer.ini, which it
    // made readable by everyone; the key stays there until Connect has
    // moved it, and for the user's eyes only.
    if (!installerIni_.readString("General", "CID", "").empty())
        if (base::Status kept = base::KeepToOwner(path); !kept.ok())
            log_.WriteLog(kept.message());
    state_.EID = RememberedKey();
    state_.switches.CreateOffline = installerIni_.readBool("General", "CreateOffline", false);
    display_.offlineLabelVisible = state_.switches.CreateOffline;
    if (!state_.OfflineMode)
        display_.keyBoxText = state_.EID;
}

// These four values are set again at each start, replacing whatever the file held for them. A
// failed write is logged and does not stop the start.
void Startup::writeFixedProductSettings() {
    base::IniFile product(state_.folders.ProductIniPath());
    // Fixed names and numbers: never refused.
    (void)product.writeInteger("General", "OWL", 0);
    (void)product.writeInteger("General", "OOW", 2);
    (void)product.writeInteger("General", "OHL", 15);
    (void)product.writeInteger("General", "UseLOD", 0);
    if (base::Status written = product.flush(); !written.ok())
        log_.WriteLog("Cannot write product settings: " + written.message());
}

void Startup::initSq5File() {
    log_.WriteLog("SQ5 File Initialization");
    const std::string path = state_.folders.Product + "/sq5.mmf";
    // Truncating means the file is emptied and refilled with Sq5FileSize zero bytes at every
    // start; nothing stored in it survives.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string zeros(Sq5FileSize, '\0');
    if (out)
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    // Closed explicitly because buffered bytes may reach the disk only now. A failure sets the
    // stream's state for the test below, whereas the destructor would hide it. The user gets a
    // warning and the start continues.
    if (out)
        out.close();
    if (!out) {
        view_.ShowPrompt(PromptMode::Acknowledge, "WARNING",
                         "Cannot init SQ5 file [" + path + "] " + std::strerror(errno), "OK", "");
    }
}

// False means the link file could be neither read nor created; the reason is already logged, and
// create() then ends the program.
bool Startup::setUpSystemLink() {
    model::Folders& folders = state_.folders;
    const std::string path = folders.Product + "/sllink.txt";
    std::string raw;
    if (base::FileExists(path)) {
        base::Result<std::string> bytes = base::ReadWholeFile(path);
        if (!bytes.ok()) {
            log_.WriteLog(bytes.message());
            return false;
        }
        // Only the first line counts. Without a line break find() gives npos and substr() takes
        // the whole text.
        raw = base::Trim(bytes.value().substr(0, bytes.value().find('\n')));
    } else {
        raw = "~/Library/Application Support/Pelorin4";
        if (base::Status written = base::WriteFileAtomic(path, raw + "\n"); !written.ok()) {
            log_.WriteLog(written.message());
            return false;
        }
    }
    // The "~" is expanded in memory only, and sllink.txt keeps it. With the home "/Users/me" the
    // default becomes "/Users/me/Library/Application Support/Pelorin4".
    folders.SystemLink = base::ReplaceAll(raw, "~", folders.Home);
    return true;
}

void Startup::loadSwitches() {
    auto exactlyOne = [&](const char* key) {
        return installerIni_.readInteger("General", key, 0) == 1;
    };
    model::Switches& switches = state_.switches;
    switches.InstallVST64 = exactlyOne("InstallVST64");
    switches.InstallVST32 = exactlyOne("InstallVST32");
    switches.InstallAIOnly = installerIni_.readBool("General", "InstallAIOnly", false);
    switches.UsePL3 = installerIni_.readBool("General", "UsePL3", false);
    switches.InstallBetas = installerIni_.readBool("General", "InstallBetas", false);
    switches.KeepPackages = installerIni_.readBool("General", kKeepPackagesKey, true);
}

} // namespace pelorin::app
