#include "app/Manager.h"

#include "app/MainView.h"
#include "app/OpenWithSystem.h"

#include <exception>

Manager::Manager(ProgramSettings settings, StartupEnvironment env, MainView& view, RunView& runView,
                 CredentialStore& credentials, const Clock& clock,
                 std::unique_ptr<ScriptRunner> scripts)
    : settings_(std::move(settings)), env_(std::move(env)), view_(view), credentials_(credentials),
      status_(view_),
      worker_(log_, HttpClientSettings{"Brennox PM4 1.2.7", settings_.CaFile, 25}, clock),
      options_(view_, installerIni_, state_),
      connect_(settings_, view_, status_, log_, worker_, installerIni_, credentials_, options_,
               state_),
      startup_(settings_, env_, view_, credentials_, log_, worker_, installerIni_, state_),
      installer_(state_.folders, state_.switches, installerIni_, log_),
      scripts_(scripts ? std::move(scripts) : MakeScriptRunner(state_.folders)),
      elevated_(state_.folders, log_, *scripts_),
      run_(settings_, view_, runView, log_, worker_, installerIni_, state_, connect_, installer_,
           elevated_, [this](const std::string& url) {
               OpenWebPage(view_, url);
               return true;
           }) {
    worker_.setRunEnvironment(
        {&state_.folders, &state_.switches, &state_.OfflineMode, &installerIni_, &installer_});
}

Manager::~Manager() {
    worker_.stop();
}

bool Manager::create() {
    return startup_.create();
}

void Manager::shown() {
    startup_.shown();
}

bool Manager::embedded() const {
    return !env_.args.empty() && env_.args[0] == "EMBED";
}

bool Manager::closeRequested() {
    bool mayClose = true;
    if (!state_.ShutdownDone && worker_.running() && worker_.command() == cmdRunJobs) {
        try {
            mayClose = view_.ShowPrompt(PromptMode::Confirmation, "Cancel Installation",
                                        "Installations are still in progress. Are you sure you "
                                        "want to exit?",
                                        "YES", "NO") == 1;
        } catch (const std::exception& e) {
            // A prompt that cannot be shown must not keep the window open.
            log_.WriteLog("Close prompt failed: " + std::string(e.what()));
            mayClose = true;
        }
    }
    if (mayClose)
        worker_.cancel();
    return mayClose;
}

void Manager::closed() {
    // Closing goes on whatever fails; what failed is logged while the log is open.
    try {
        if (state_.ShutdownDone)
            return;
        worker_.stop();
        if (Status written = installerIni_.flush(); !written.ok())
            log_.WriteLog("Cannot write installer settings: " + written.message());
        if (Status written = installerIni_.release(); !written.ok())
            log_.WriteLog("Cannot write installer settings: " + written.message());
        log_.close();
    } catch (const std::exception& e) {
        log_.WriteLog("Closing: " + std::string(e.what()));
    }
}
