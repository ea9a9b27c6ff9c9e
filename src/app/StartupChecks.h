#pragma once

#include "app/ProcessState.h"
#include "base/Result.h"

#include <string>

class ElevatedInstall;
class IniFile;
class Log;
class MainView;
class TbxDLThread;
struct ProgramSettings;
struct StartupEnvironment;

// The online checks when the window is first shown: server status, the
// manager's own update, the manager copy, the announcement, the global
// settings, the home screen picture and the notices.
class StartupChecks final {
  public:
    enum class Outcome {
        Completed, // every check ran
        Failed,    // a check failed; the rest were skipped
        Ended,     // the program ends (server down, or after an update offer)
    };

    StartupChecks(const ProgramSettings& settings, const StartupEnvironment& env, MainView& view,
                  Log& log, TbxDLThread& worker, IniFile& installerIni, IniFile& PMIni,
                  ProcessState& state, ElevatedInstall& elevated);

    // CurVersion and ServerStatus are the texts fetched when the window was created.
    Outcome run(const std::string& CurVersion, const std::string& ServerStatus);

  private:
    Outcome offerUpdate(const std::string& CurVersion);
    [[nodiscard]] Status verifyUpdate(const std::string& archive, const std::string& version);
    // The Error prompt: the update could not be couldNotBe ("retrieved",
    // "verified"); why, when not empty, is logged.
    void failUpdate(const std::string& couldNotBe, const std::string& why);
    void copyManager();
    void showAnnouncement();
    void loadGlobalSettings();
    void refreshHomeScreen();
    void showNotices();

    const ProgramSettings& settings_;
    const StartupEnvironment& env_;
    MainView& view_;
    Log& log_;
    TbxDLThread& worker_;
    IniFile& installerIni_;
    IniFile& PMIni_;
    ProcessState& state_;
    ElevatedInstall& elevated_;
};

// The manager version check: the dot-less texts compared character by
// character, the first difference deciding and a longer text winning over
// its own beginning ("13" over "127", "127a" over "127", not "1210"). A
// version file that could not be fetched reaches here as an empty text,
// which never offers an update.
[[nodiscard]] bool UpdateOffered(const std::string& mine, const std::string& theirs);
