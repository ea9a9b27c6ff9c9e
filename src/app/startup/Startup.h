#pragma once

#include "app/ProcessState.h"
#include "base/CancelToken.h"
#include "base/Fwd.h"
#include "base/InstanceLock.h"
#include "base/Task.h"
#include "base/Version.h"
#include "engine/Fwd.h"

#include <optional>
#include <string>
#include <vector>

namespace pelorin::app {

class CredentialStore;
class MainView;
struct ProgramSettings;

constexpr const char* ManagerVersion = base::ProjectVersion;

// What a second manager on the same installation is told before it ends.
[[nodiscard]] std::string InstallationBusyText(const std::optional<base::LockHolder>& holder);

// Where the program runs from and what it was started with.
struct StartupEnvironment {
    std::string executablePath;    // full path of the running executable
    std::string home;              // home folder (HOME, else the account's)
    std::vector<std::string> args; // command-line arguments after the program name
};

// What the window shows once the start-up is through.
struct StartupDisplay {
    std::string keyBoxText;
    bool keyBoxEnabled = true;
    bool offlineLabelVisible = false;
    bool uninstallEnabled = false;
    std::string homeScreenImage; // path when the image exists, else empty
};

// The window's creation sequence (worker, connectivity, folders, log,
// settings, fixed product settings) and the part of "window shown" that
// comes before the timer starts.
class Startup final {
  public:
    Startup(const ProgramSettings& settings, const StartupEnvironment& env, MainView& view,
            CredentialStore& credentials, base::Log& log, engine::TbxDLThread& worker,
            engine::Requests& requests, base::IniFile& installerIni, ProcessState& state);

    // Window created. False when the program was ended (the view was told).
    // Its requests (the connection test, the version and status files) are
    // awaited without holding the thread.
    [[nodiscard]] base::Task<bool> create(base::CancelToken cancel);
    // Window shown: its first steps, before the online checks.
    void shown();

    [[nodiscard]] const StartupDisplay& display() const { return display_; }
    [[nodiscard]] const std::string& CurVersion() const { return CurVersion_; }
    [[nodiscard]] const std::string& ServerStatus() const { return ServerStatus_; }

    // The remembered customer key: the credential store's entry, else an old
    // CID value of installer.ini.
    [[nodiscard]] std::string RememberedKey();

  private:
    // One manager per product folder; false when another has it (the view was told).
    bool lockInstallation();
    // The library in use, before the folders are set up.
    [[nodiscard]] std::string LibraryInUse() const;
    bool setUpSystemLink();
    void writeFixedProductSettings();
    void initSq5File();
    void loadInstallerSettings();
    void loadSwitches();

    const ProgramSettings& settings_;
    const StartupEnvironment& env_;
    MainView& view_;
    CredentialStore& credentials_;
    base::Log& log_;
    engine::TbxDLThread& worker_;
    engine::Requests& requests_;
    base::IniFile& installerIni_;
    ProcessState& state_;

    // Held for the life of the program, which is the life of its start-up.
    base::InstanceLock instanceLock_;
    StartupDisplay display_;
    std::string CurVersion_;
    std::string ServerStatus_;
};

} // namespace pelorin::app
