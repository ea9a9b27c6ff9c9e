#pragma once

#include "app/CredentialStore.h"
#include "app/Folders.h"
#include "app/IniFile.h"
#include "app/Log.h"
#include "app/MainView.h"
#include "app/ProgramSettings.h"
#include "app/Switches.h"
#include "engine/TbxDLThread.h"
#include "server/ProductScan.h"
#include "server/RowActions.h"

#include <array>

#include <memory>
#include <string>
#include <vector>

constexpr const char* ManagerVersion = "1.2.7";

// Where the program runs from and what it was started with.
struct StartupEnvironment {
    std::string executablePath;    // full path of the running executable
    std::string home;              // home folder (HOME, else the account's)
    std::vector<std::string> args; // command-line arguments after the program name
};

// The core of the main window: it owns the worker, the log, the installer
// settings and every process-wide value, and runs the window's lifecycle.
// The window (or a test) supplies the MainView and renders the state below.
class Manager final {
  public:
    Manager(ProgramSettings settings, StartupEnvironment env, MainView& view,
            CredentialStore& credentials);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Window created. False when the program was ended (the view was told).
    bool create();
    // Window shown, up to the point where the window starts its timer.
    void shown();
    // Whether the window may close; sets the worker's cancel when it does.
    bool closeRequested();
    // Window closed: stops the worker, closes the log, writes installer.ini.
    void closed();

    // The first argument "EMBED" (exactly) starts Connect after start-up.
    [[nodiscard]] bool embedded() const;

    void WriteLog(const std::string& text) { log.WriteLog(text); }
    // An acknowledge prompt with an "OK" button, then the end of the program.
    void EndWithPrompt(const std::string& header, const std::string& text);
    void SetStatus(const std::string& text);
    // One GET through the worker; the answer text, or "ERROR: " + message.
    std::string FetchText(const std::string& url);

    // The remembered customer key: the credential store's entry, else an old
    // CID value of installer.ini.
    [[nodiscard]] std::string RememberedKey();

    // Connect: log in, test the mirrors, fetch locations, catalog and
    // manifests (or read the offline package) and build the product rows.
    void bConnectClick();
    // Queries the three mirror status files; the three-character server map.
    // Ends the program when no mirror answers.
    std::string CheckMirrors();
    // Install Options button (withSender) or Connect's first-use call.
    void bOptionsClick(bool withSender);
    // The user picked item `item` of row `index`'s selector.
    void RowActionChanged(int index, int item);
    // One of the three bulk buttons.
    void BulkClick(BulkAction action);

    const ProgramSettings settings;
    const StartupEnvironment env;
    MainView& view;
    CredentialStore& credentials;

    Log log;
    std::unique_ptr<TbxDLThread> worker;
    std::unique_ptr<IniFile> InstallerIni;
    std::unique_ptr<IniFile> PMIni;

    Folders folders;
    Switches switches;
    std::string offlinePackageFolder; // "Offline" beside the executable

    bool OfflineMode = false;
    bool NewInstallation = false;
    bool ShutdownDone = false;
    std::string EID;
    std::string StatusOverride;

    // Main window fields.
    int ServerMode = 1;
    bool Connecting = false;
    bool InTimer = false;
    std::string CurVersion;
    std::string ServerStatus;
    std::string LastStatus;
    bool UseDPIX = false;
    int DPIXOverride = 96;
    bool GFX_DXS = false;
    bool SOT = false;
    bool APSMode = true;
    bool GFX_DX9 = false;
    bool GFX_D2D = true;
    int PriorityMode = 1;

    // Connect state.
    std::string UserName;
    std::string UserEmail;
    std::string AllProducts;
    std::int64_t InstallSize = 0;       // kilobytes
    std::int64_t ActualInstallSize = 0; // kilobytes
    std::array<bool, 3> LocationStatus{};
    bool OptionsConfirmed = false;
    bool SoundsWantedAgain = false;
    // One slot per catalog index; hasRow false where the product got none.
    std::array<RowModel, ProductRowCount> Products;
    std::array<int, ProductRowCount> selectedItem{};

    // What the window shows after create().
    std::string keyBoxText;
    bool keyBoxEnabled = true;
    bool offlineLabelVisible = false;
    bool uninstallEnabled = false;
    std::string homeScreenImage; // path when the image exists, else empty

  private:
    void connectSteps();
    void storeRememberedKey(const std::string& key);
    [[nodiscard]] std::string offlineFile(const std::string& name) const;
    void saveOfflineFile(const std::string& name, const std::string& text, unsigned mode = 0644);
    void updateInstallState();
    bool probeOnline();
    bool setUpSystemLink();
    void writeFixedProductSettings();
    void initSq5File();
    void loadInstallerSettings();
    void loadSwitches();
};

// Runs the system's opener ("open" on macOS, "xdg-open" elsewhere) with the
// text as its single argument, never through a shell. The result is ignored.
void OpenWithSystem(const std::string& text);
