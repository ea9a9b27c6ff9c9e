#pragma once

#include "app/ProcessState.h"
#include "base/CancelToken.h"
#include "base/Fwd.h"
#include "base/Result.h"
#include "base/Task.h"
#include "engine/Fwd.h"
#include "install/Fwd.h"

#include <functional>
#include <string>

namespace pelorin::app {

class MainView;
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
                  base::Log& log, engine::Requests& requests, base::IniFile& installerIni,
                  base::IniFile& PMIni, ProcessState& state, install::ElevatedInstall& elevated);

    // CurVersion and ServerStatus are the texts fetched when the window was
    // created. The requests are awaited without holding the thread; a
    // cancel (the window closing) ends the checks as Ended.
    [[nodiscard]] base::Task<Outcome> run(std::string CurVersion, std::string ServerStatus,
                                          base::CancelToken cancel);

    // Called when the user has accepted the manager's update and its
    // download begins.
    void onUpdateStarted(std::function<void()> hook) { updateStarted_ = std::move(hook); }

  private:
    // How a check that waits for an answer ended: a cancel while it waited
    // ends the checks.
    enum class Step { Done, Cancelled };

    [[nodiscard]] base::Task<Outcome> checks(std::string CurVersion, std::string ServerStatus);
    [[nodiscard]] base::Task<Outcome> offerUpdate(std::string CurVersion);
    [[nodiscard]] base::Task<base::Status> verifyUpdate(std::string archive, std::string version);
    // The Error prompt: the update could not be couldNotBe ("retrieved",
    // "verified"); why, when not empty, is logged.
    void failUpdate(const std::string& couldNotBe, const std::string& why);
    void copyManager();
    [[nodiscard]] base::Task<Step> showAnnouncement();
    [[nodiscard]] base::Task<Step> loadGlobalSettings();
    [[nodiscard]] base::Task<Step> refreshHomeScreen();
    [[nodiscard]] base::Task<Step> showNotices();

    const ProgramSettings& settings_;
    const StartupEnvironment& env_;
    MainView& view_;
    base::Log& log_;
    engine::Requests& requests_;
    base::CancelToken cancel_;
    base::IniFile& installerIni_;
    base::IniFile& PMIni_;
    ProcessState& state_;
    install::ElevatedInstall& elevated_;
    std::function<void()> updateStarted_;
};

// The manager version check: both versions are dotted numbers compared field
// by field (1.2.10 is newer than 1.2.9; a missing field counts as 0). The
// server's version must be such a version; anything else ("1.2.7-beta", a
// page of text) is no version to update to. A version file that could not be
// fetched reaches here as an empty text.
enum class VersionVerdict { Newer, NotNewer, NotAVersion };
[[nodiscard]] VersionVerdict CompareManagerVersion(const std::string& mine,
                                                   const std::string& theirs);
// An update is offered only for a strictly newer version.
[[nodiscard]] bool UpdateOffered(const std::string& mine, const std::string& theirs);

} // namespace pelorin::app
