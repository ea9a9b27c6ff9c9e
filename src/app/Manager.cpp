#include "app/Manager.h"

#include "app/TextUtil.h"

Manager::Manager(ProgramSettings s, StartupEnvironment e, MainView& v, CredentialStore& c)
    : settings(std::move(s)), env(std::move(e)), view(v), credentials(c) {}

Manager::~Manager() {
    if (worker)
        worker->stop();
}

bool Manager::embedded() const {
    return !env.args.empty() && env.args[0] == "EMBED";
}

void Manager::EndWithPrompt(const std::string& header, const std::string& text) {
    view.ShowPrompt(pmAcknowledge, header, text, "OK", "");
    view.endProgram();
}

void Manager::SetStatus(const std::string& text) {
    LastStatus = text;
    view.showStatus(text);
}

std::string Manager::FetchText(const std::string& url) {
    if (!worker || !worker->running())
        return "ERROR: the download worker is not running";
    worker->dldURL = url;
    worker->post(cmdFetchText);
    worker->waitIdle();
    return worker->dldResult;
}

std::string Manager::RememberedKey() {
    CredentialStore::Result r = credentials.readKey();
    if (r.available && r.found)
        return r.value;
    if (!r.available)
        WriteLog("Credential store not available: " + r.error);
    // An earlier manager kept the key in installer.ini; it stays usable until
    // Connect has moved it into the credential store.
    return InstallerIni ? Trim(InstallerIni->readString("General", "CID", "")) : std::string();
}

void Manager::shown() {
    WriteLog("Creating GUI");
    if (OfflineMode)
        switches.CreateOffline = false;
    // The online start-up checks (server status, self-update, announcement,
    // global settings, home screen, notices) slot in here.
    WriteLog("GUI Init Completed");
}

bool Manager::closeRequested() {
    bool mayClose = true;
    if (!ShutdownDone && worker && worker->command() == cmdRunJobs) {
        try {
            mayClose = view.ShowPrompt(pmConfirmation, "Cancel Installation",
                                       "Installations are still in progress. Are you sure you "
                                       "want to exit?",
                                       "YES", "NO") == 1;
        } catch (...) {
            mayClose = true;
        }
    }
    if (mayClose && worker)
        worker->dldCancel = true;
    return mayClose;
}

void Manager::closed() {
    try {
        PMIni.reset();
        if (!ShutdownDone) {
            if (worker)
                worker->stop();
            log.close();
            if (InstallerIni)
                InstallerIni->flush();
            InstallerIni.reset();
        }
    } catch (...) {
        // Closing goes on whatever fails.
    }
}
