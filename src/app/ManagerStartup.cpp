// The window-creation sequence: worker, connectivity, folders, log, settings.
#include "app/Manager.h"

#include "app/TextUtil.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Drops the last path component: "/opt/pm/manager" gives "/opt/pm".
std::string DirectoryOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// Size in bytes of the zero-filled file that initSq5File writes.
constexpr size_t Sq5FileSize = 65568;

} // namespace

// The order matters: the probe settles OfflineMode, the folders must exist before the log opens,
// and loadSwitches needs the InstallerIni that loadInstallerSettings creates. Each false return
// comes after EndWithPrompt has told the user why.
bool Manager::create() {
    // Looks for ".zip" anywhere in the path, so a folder such as "/tmp/pm.zip/" counts too. It
    // comes first, before a worker is started or a folder created.
    if (env.executablePath.find(".zip") != std::string::npos) {
        EndWithPrompt("Error",
                      "The manager cannot be run from a ZIP archive. Please extract to a folder "
                      "of your choice and then run the manager from there.");
        return false;
    }
    StatusOverride.clear();
    folders.PreviousVersionData.clear();
    OfflineMode = false;
    ShutdownDone = false;

    worker = std::make_unique<TbxDLThread>(
        log, HttpClientSettings{"Brennox PM4 1.2.7", settings.CaFile, 25});
    worker->start();

    // Needs the started worker, since the probe is a command posted to it.
    bool online = probeOnline();
    const std::string base = DirectoryOf(env.executablePath);
    offlinePackageFolder = base + "/Offline";
    // Being offline is an error only when no "Offline" folder lies beside the executable; with
    // one, start-up goes on from that package.
    if (!online) {
        if (!FolderExists(offlinePackageFolder)) {
            EndWithPrompt("ERROR",
                          worker->LastError +
                              ". This tool requires you to be connected to the Internet unless "
                              "you have prepared an offline installation package.");
            return false;
        }
        OfflineMode = true;
        // The key comes with the offline package, so the key box is filled from it and locked.
        keyBoxText = Trim(ReadTextFile(offlinePackageFolder + "/key.dat"));
        keyBoxEnabled = false;
    }

    folders = MakeFolders(env.home, settings.SystemRoot);
    CreateFolder(folders.Product);
    // Must be read before writeFixedProductSettings, which writes this same ini file; afterwards
    // every installation would look like an existing one.
    NewInstallation = !FileExists(folders.ProductIniPath());
    CreateFolder(folders.Installer);
    const std::string logPath = folders.Installer + "/log.txt";
    // A log that cannot be opened does not stop the start-up; the reason goes to standard error
    // instead.
    if (!log.open(logPath))
        std::fprintf(stderr, "pelorin-manager: cannot create the log file %s: %s\n",
                     logPath.c_str(), std::strerror(errno));

    switches.GUIScale = 5;
    if (FileExists(folders.ProductIniPath()))
        switches.GUIScale = IniFile(folders.ProductIniPath()).readInteger("General", "GUIScale", 5);

    APSMode = true;
    // The AAX plug-ins are switched on by the mere presence of their folder, not by a saved
    // setting.
    switches.InstallAAX = FolderExists(folders.AAX);

    WriteLog("[BRENNOX-P4M 1.2.7] [20191229-1]");
    WriteLog(OfflineMode ? "Install Mode: Offline" : "Install Mode: Online");
    WriteLog("Manager location: " + env.executablePath);
    WriteLog("Verifying directories.");
    WriteLog("PL3 folder: " + folders.PreviousVersion);
    WriteLog("Pro Tools plugin folder: " +
             (switches.InstallAAX ? folders.AAX : std::string("N/A")));

    CreateFolder(folders.Data);
    CreateFolder(folders.Data + "/cache");

    const std::string pl3Ini = folders.PreviousVersion + "/pelorin3.ini";
    if (FileExists(pl3Ini)) {
        folders.PreviousVersionData = IniFile(pl3Ini).readString("General", "DataPath", "");
        WriteLog("PL3 Data Folder: " + folders.PreviousVersionData);
    } else {
        WriteLog("PL3 settings not found [" + pl3Ini + "]");
    }

    loadInstallerSettings();

    WriteLog("Checking system data");
    writeFixedProductSettings();
    initSq5File();

    WriteLog("Checking system link");
    if (!setUpSystemLink()) {
        EndWithPrompt("ERROR", "Error initializing installer. Please contact tech support!");
        return false;
    }

    loadSwitches();

    // Both values come from the network, so an offline start skips them and leaves them as they
    // were.
    if (!OfflineMode) {
        WriteLog("Checking official manager version number");
        CurVersion = FetchText(settings.StaticContentUrl + "pm4mac.ver");
        WriteLog("Checking information server status");
        ServerStatus = FetchText(settings.StaticContentUrl + "status4.txt");
    }

    // Uses the answer taken before the product ini was written, so a first start offers no
    // uninstall.
    uninstallEnabled = !NewInstallation;
    const std::string image = InstallerSibling(folders, "homescreen.jpg");
    if (FileExists(image))
        homeScreenImage = image;

    WriteLog("Initialization complete");
    WriteLog("");
    return true;
}

// Posts one request and waits for the worker to go idle, so the status read afterwards belongs to
// it. Only 200 counts as online; any other status makes the start offline.
bool Manager::probeOnline() {
    try {
        worker->dldURL = settings.ConnectivityTestUrl;
        worker->post(cmdProbe);
        worker->waitIdle();
    } catch (...) {
        // The decision rests on the status alone.
    }
    return worker->LastHTTPStatus.load() == 200;
}

void Manager::loadInstallerSettings() {
    EID.clear();
    // Remembered before the IniFile object is made, so that the log can tell a loaded profile from
    // a new one.
    const bool exists = FileExists(folders.InstallerIniPath());
    if (exists)
        WriteLog("Loading profile");
    InstallerIni = std::make_unique<IniFile>(folders.InstallerIniPath());
    if (!exists)
        WriteLog("Creating profile");
    EID = RememberedKey();
    switches.CreateOffline = InstallerIni->readBool("General", "CreateOffline", false);
    offlineLabelVisible = switches.CreateOffline;
    // Offline, the box already holds the key from key.dat, which the remembered key must not
    // replace.
    if (!OfflineMode)
        keyBoxText = EID;
}

// Sets these four values again at every start, whatever the file held before. A failed write is
// only logged, and start-up continues.
void Manager::writeFixedProductSettings() {
    IniFile product(folders.ProductIniPath());
    product.writeInteger("General", "OWL", 0);
    product.writeInteger("General", "OOW", 2);
    product.writeInteger("General", "OHL", 15);
    product.writeInteger("General", "UseLOD", 0);
    std::string error;
    if (!product.flush(&error))
        WriteLog("Cannot write product settings: " + error);
}

void Manager::initSq5File() {
    WriteLog("SQ5 File Initialization");
    const std::string path = folders.Product + "/sq5.mmf";
    // Truncates, so the file is reset to zeros at each start and old content is lost.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string zeros(Sq5FileSize, '\0');
    if (out)
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    // Closing flushes the buffered bytes, and a failure there sets the stream's fail state. The
    // check below therefore also catches a full disk that write alone may not show.
    if (out)
        out.close();
    if (!out) {
        view.ShowPrompt(pmAcknowledge, "WARNING",
                        "Cannot init SQ5 file [" + path + "] " + std::strerror(errno), "OK", "");
    }
}

// Reads the link folder from sllink.txt, or writes the default there when the file is missing. A
// failed read or write returns false, which ends the start-up.
bool Manager::setUpSystemLink() {
    const std::string path = folders.Product + "/sllink.txt";
    std::string raw;
    if (FileExists(path)) {
        std::string bytes;
        if (!ReadWholeFile(path, bytes))
            return false;
        // Only the first line counts; without a line break find gives npos and substr takes the
        // whole text.
        raw = Trim(bytes.substr(0, bytes.find('\n')));
    } else {
        raw = "~/Library/Application Support/Pelorin4";
        if (!WriteFileAtomic(path, raw + "\n"))
            return false;
    }
    // The file keeps the "~" and only the value in memory is expanded: with home "/Users/me" the
    // default becomes "/Users/me/Library/Application Support/Pelorin4".
    folders.SystemLink = ReplaceAll(raw, "~", folders.Home);
    return true;
}

void Manager::loadSwitches() {
    // Stricter than readBool: a missing key reads as 0 and a value such as 2 also leaves the
    // switch off.
    auto exactlyOne = [&](const char* key) {
        return InstallerIni->readInteger("General", key, 0) == 1;
    };
    switches.InstallVST64 = exactlyOne("InstallVST64");
    switches.InstallVST32 = exactlyOne("InstallVST32");
    switches.InstallAIOnly = InstallerIni->readBool("General", "InstallAIOnly", false);
    switches.UsePL3 = InstallerIni->readBool("General", "UsePL3", false);
    switches.InstallBetas = InstallerIni->readBool("General", "InstallBetas", false);
}
