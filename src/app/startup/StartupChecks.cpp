/*
 * Takes a start-up from the server's status text to the last notice, once the settings and folders
 * are in place. run guards the whole sequence and stores the cancel token that the later steps
 * share; checks fixes their order. A status other than OK, an update offer or a cancel noticed
 * between steps ends the sequence early. The global settings must be loaded before the home screen
 * is refreshed, because the picture's number is read from them. Failures of the extras are logged
 * and passed over, while a failed update ends the program.
 */
#include "app/startup/StartupChecks.h"

#include "app/MainView.h"
#include "app/ManagerBundle.h"
#include "app/ProgramSettings.h"
#include "app/startup/Startup.h"
#include "base/DottedVersion.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"
#include "engine/http/Requests.h"
#include "engine/worker/RunErrorText.h"
#include "install/elevated/ElevatedInstall.h"
#include "install/elevated/UpdateSignature.h"

#include <chrono>
#include <exception>
#include <filesystem>

namespace pelorin::app {

namespace fs = std::filesystem;

// Both texts must parse before they are compared; if either does not, the verdict is NotAVersion,
// so a malformed served text is never mistaken for an old or a new version. The comparison is
// strict: equal versions give NotNewer, and a manager is not offered itself again.
VersionVerdict CompareManagerVersion(const std::string& mine, const std::string& theirs) {
    const std::optional<base::DottedVersion> own = base::DottedVersion::Parse(mine);
    const std::optional<base::DottedVersion> served = base::DottedVersion::Parse(theirs);
    if (!own || !served)
        return VersionVerdict::NotAVersion;
    return *served > *own ? VersionVerdict::Newer : VersionVerdict::NotNewer;
}

// Folds the three verdicts into yes or no: a text that is not a version counts as no offer, the
// same as a version that is not newer.
bool UpdateOffered(const std::string& mine, const std::string& theirs) {
    return CompareManagerVersion(mine, theirs) == VersionVerdict::Newer;
}

StartupChecks::StartupChecks(const ProgramSettings& settings, const StartupEnvironment& env,
                             MainView& view, base::Log& log, engine::Requests& requests,
                             base::IniFile& installerIni, base::IniFile& PMIni, ProcessState& state,
                             install::ElevatedInstall& elevated)
    : settings_(settings), env_(env), view_(view), log_(log), requests_(requests),
      installerIni_(installerIni), PMIni_(PMIni), state_(state), elevated_(elevated) {}

// The texts are taken by value because a coroutine outlives the call that starts it: the frame
// owns its copies while a request is awaited. An exception that no inner step caught ends up here
// and becomes Failed, so callers get an outcome for it instead of a throw.
base::Task<StartupChecks::Outcome>
StartupChecks::run(std::string CurVersion, std::string ServerStatus, base::CancelToken cancel) {
    // Stored before checks starts, since each later request and cancel test reads the member and
    // not a parameter.
    cancel_ = cancel;
    // The checks report their own outcomes; what arrives here was thrown by
    // a library underneath them.
    try {
        const Outcome outcome = co_await checks(std::move(CurVersion), std::move(ServerStatus));
        co_return outcome;
    } catch (const std::exception& e) {
        log_.WriteLog("Start-up checks ended: " + std::string(e.what()));
    }
    co_return Outcome::Failed;
}

base::Task<StartupChecks::Outcome> StartupChecks::checks(std::string CurVersion,
                                                         std::string ServerStatus) {
    log_.WriteLog("Status sync: " + ServerStatus);
    // Only the exact text OK lets the start go on. Anything else, an empty text included, is shown
    // as it stands, and that is why Startup puts its own error wording into the same string.
    if (ServerStatus != "OK") {
        view_.ShowPrompt(PromptMode::Acknowledge, "SERVER STATUS", ServerStatus, "OK", "");
        view_.closeWindow();
        co_return Outcome::Ended;
    }

    // The update, the copy and the home screen are extras: a library that
    // throws while one of them runs costs that one only.
    try {
        log_.WriteLog("Manager version check");
        const VersionVerdict verdict = CompareManagerVersion(ManagerVersion, CurVersion);
        // An empty text is a version file that could not be fetched, which
        // the fetch has logged.
        if (verdict == VersionVerdict::NotAVersion && !CurVersion.empty())
            log_.WriteLog("The server's manager version " +
                          base::InQuotes(base::PrintableText(CurVersion)) +
                          " is not a version of dotted numbers; no update is offered");
        // NotNewer and NotAVersion both fall through to the remaining steps, so a broken version
        // file does not stop the start.
        if (verdict == VersionVerdict::Newer) {
            // Without a key nothing downloaded could be installed: the
            // offer would only end the program. The version is noted and
            // the start goes on as if it were current.
            const base::Status key =
                install::CheckUpdatePublicKey(settings_.ManagerUpdatePublicKey);
            // Each normal return of offerUpdate is Ended, whether the user declined, the update
            // failed or it was installed. The steps below therefore do not run after an offer that
            // returned.
            if (key.ok()) {
                const Outcome outcome = co_await offerUpdate(CurVersion);
                co_return outcome;
            }
            log_.WriteLog("Manager update " + base::PrintableText(CurVersion) +
                          " available; this build has no key to verify it");
            // An empty key setting is already covered by the line above; only a key that is
            // present but refused has a reason worth logging.
            if (!settings_.ManagerUpdatePublicKey.empty())
                log_.WriteLog("The update key is refused: " + key.message());
        }
    } catch (const std::exception& e) {
        log_.WriteLog("Manager update skipped: " + std::string(e.what()));
    }

    try {
        copyManager();
    } catch (const std::exception& e) {
        log_.WriteLog("Manager copy skipped: " + std::string(e.what()));
    }
    (void)installerIni_.writeString("General", "Version", ManagerVersion);
    // Unlike the steps wrapped in their own try, a throw from here or from the global settings
    // leaves checks altogether and makes run return Failed.
    if (co_await showAnnouncement() == Step::Cancelled)
        co_return Outcome::Ended;
    if (co_await loadGlobalSettings() == Step::Cancelled)
        co_return Outcome::Ended;
    // Starts as Done so that a throw from the refresh, which leaves it unchanged, reads as a
    // finished step and the notices still follow.
    Step home = Step::Done;
    try {
        home = co_await refreshHomeScreen();
    } catch (const std::exception& e) {
        log_.WriteLog("Home screen not updated: " + std::string(e.what()));
    }
    if (home == Step::Cancelled)
        co_return Outcome::Ended;
    if (co_await showNotices() == Step::Cancelled)
        co_return Outcome::Ended;
    co_return Outcome::Completed;
}

// Asks, downloads, verifies and installs, in that order; each stage returns early on failure, so
// the elevated step is reached only after verifyUpdate has succeeded.
base::Task<StartupChecks::Outcome> StartupChecks::offerUpdate(std::string CurVersion) {
    const int answer =
        view_.ShowPrompt(PromptMode::Confirmation, "Update",
                         "A new version of the manager is available (" + CurVersion + ")",
                         std::string("Yes,") + " download it", "No, close the manager instead");
    // Declining does not keep the old manager running: any answer but 1 ends the program, as the
    // second button's text says.
    if (answer != 1) {
        view_.endProgram();
        co_return Outcome::Ended;
    }
    log_.WriteLog("Updating manager...");
    // The callback is optional, and it is called before the download begins.
    if (updateStarted_)
        updateStarted_();
    // While this is not empty, the status line shows it in place of the worker's and the run's
    // figures.
    state_.StatusOverride = "Downloading update...";
    const std::string archive = state_.folders.Product + "/Installer/pl4_man.zip";
    const base::Status downloaded = co_await requests_.file(
        settings_.ManagerDownloadUrl, archive, engine::MaxManagerArchiveBytes, cancel_);
    // A cancel is the window closing: it ends the checks, with no prompt.
    if (cancel_.cancelled())
        co_return Outcome::Ended;
    // The detailed reason goes to the log here, so failUpdate gets an empty one and does not log a
    // second line.
    if (!downloaded.ok()) {
        log_.WriteLog(engine::DownloadErrorText(engine::DownloadCommand::File, downloaded.failure(),
                                                "Downloading..."));
        failUpdate("retrieved", "");
        co_return Outcome::Ended;
    }
    // Downloaded code is run with administrator rights only when the vendor
    // signed it as this version.
    const base::Status verified = co_await verifyUpdate(archive, CurVersion);
    // Tested before the status: a signature request cut short by the closing window must not be
    // reported as a failed verification.
    if (cancel_.cancelled())
        co_return Outcome::Ended;
    if (!verified.ok()) {
        failUpdate("verified", verified.message());
        co_return Outcome::Ended;
    }
    const ManagerPlacement placement =
        LocateManager(env_.executablePath, state_.folders.Applications);
    if (base::Status placed = elevated_.RunElevatedManagerUpdate(placement.updateFolder);
        !placed.ok()) {
        // The old manager stays: it must not claim to have been replaced.
        view_.ShowPrompt(PromptMode::Acknowledge, "Error",
                         "The manager update could not be installed: " + placed.message(), "OK",
                         "");
        view_.endProgram();
        co_return Outcome::Ended;
    }
    view_.ShowPrompt(PromptMode::Acknowledge, "Information",
                     "The manager has been updated and will now close. Please re-open the "
                     "manager to continue.\".",
                     "OK", "");
    view_.endProgram();
    co_return Outcome::Ended;
}

base::Task<base::Status> StartupChecks::verifyUpdate(std::string archive, std::string version) {
    // The signature binds the archive to the exact text it was offered as;
    // that text must also be what the offer was judged by, so an archive is
    // never installed as a version that is not newer than this one.
    if (CompareManagerVersion(ManagerVersion, version) != VersionVerdict::Newer)
        co_return base::Status::Fail(base::ErrorCode::Refused,
                                     "the version " + base::PrintableText(version) +
                                         " is not newer than " + ManagerVersion);
    // The signature lies beside the archive, at the same address with .sig added. The messages
    // returned from here start in lower case because failUpdate appends them to a sentence of its
    // own.
    const engine::TextAnswer signature =
        co_await requests_.text(settings_.ManagerDownloadUrl + ".sig", cancel_);
    if (!signature.ok())
        co_return base::Status::Fail(signature.code(),
                                     "the signature could not be fetched: " +
                                         base::PrintableText(signature.message()));
    co_return install::VerifyUpdateSignature(archive, version, signature.value(),
                                             settings_.ManagerUpdatePublicKey);
}

// couldNotBe completes the sentence shown to the user, as in "could not be retrieved" or "could
// not be verified". The reason in why goes only to the log. The program is ended here, so callers
// have nothing left to do but return.
void StartupChecks::failUpdate(const std::string& couldNotBe, const std::string& why) {
    log_.WriteLog("Error updating!");
    if (!why.empty())
        log_.WriteLog("The update was not installed: " + why);
    view_.ShowPrompt(PromptMode::Acknowledge, "Error",
                     "The manager update could not be " + couldNotBe +
                         ". Please download the latest version manually from the the Brennox "
                         "web site under " +
                         base::InQuotes("Downloads") + ".",
                     "OK", "");
    view_.endProgram();
}

// Puts a copy of the running manager's bundle into the library folder. With no bundle located
// there is nothing to copy, and the start goes on without one.
void StartupChecks::copyManager() {
    const ManagerPlacement placement =
        LocateManager(env_.executablePath, state_.folders.Applications);
    if (placement.bundle.empty())
        return;
    const std::string copy = state_.folders.Data + "/Pelorin4Manager.app";
    // With an error code the file system calls report a failure here instead of throwing, so an
    // incomplete copy is logged and the permissions are still attempted.
    std::error_code ec;
    // An existing copy is overwritten file by file, which lets this run on every start; symbolic
    // links are copied as links and not as the files they point to.
    fs::copy(placement.bundle, copy,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing |
                 fs::copy_options::copy_symlinks,
             ec);
    if (ec)
        log_.WriteLog("Manager copy incomplete: " + ec.message());
    // The executable's path is appended with no separator, so it has to bring its own leading
    // slash. The permissions are replaced, not added to, and come to 0755: all for the owner, read
    // and execute for everyone else.
    fs::permissions(copy + placement.executable,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
}

base::Task<StartupChecks::Step> StartupChecks::showAnnouncement() {
    // No announcement when the request failed: an error is not news for the banner.
    const engine::TextAnswer answer =
        co_await requests_.text(settings_.StaticContentUrl + "promotion.txt", cancel_);
    if (cancel_.cancelled())
        co_return Step::Cancelled;
    // A failed request and the exact answer NONE both hand the view an empty optional; any other
    // answer is shown unchanged.
    const bool none = !answer.ok() || answer.value() == "NONE";
    view_.showBanner(none ? std::nullopt : std::optional<std::string>(answer.value()));
    co_return Step::Done;
}

base::Task<StartupChecks::Step> StartupChecks::loadGlobalSettings() {
    log_.WriteLog("Retrieving global settings");
    const engine::TextAnswer answer =
        co_await requests_.text(settings_.StaticContentUrl + "pm4.ini", cancel_);
    if (cancel_.cancelled())
        co_return Step::Cancelled;
    // Without an answer the global settings stay empty: their defaults hold.
    if (!answer.ok()) {
        log_.WriteLog("Could not retrieve manager profile");
        co_return Step::Done;
    }
    // A text that makes the parser throw costs only these settings: the step still counts as Done,
    // just as when no answer came.
    try {
        PMIni_.loadFromText(answer.value());
    } catch (const std::exception& e) {
        log_.WriteLog("Could not retrieve manager profile");
    }
    co_return Step::Done;
}

base::Task<StartupChecks::Step> StartupChecks::refreshHomeScreen() {
    const int local = installerIni_.readInteger("General", "HomeScreen", 0);
    const int remote = PMIni_.readInteger("General", "HomeScreen", 0);
    // Both numbers default to 0, so without global settings 0 <= 0 holds and nothing is fetched.
    // With 3 stored and 4 served the picture is requested and 4 is recorded; the next start
    // compares 4 with 4 and stops here.
    if (remote <= local)
        co_return Step::Done;
    log_.WriteLog("Updating home screen");
    const std::string image = model::InstallerSibling(state_.folders, "homescreen.jpg");
    const base::Status fetched = co_await requests_.file(settings_.StaticContentUrl + "pm4.jpg",
                                                         image, engine::MaxPictureBytes, cancel_);
    if (cancel_.cancelled())
        co_return Step::Cancelled;
    if (!fetched.ok())
        log_.WriteLog(engine::DownloadErrorText(engine::DownloadCommand::File, fetched.failure(),
                                                "Downloading..."));
    // Raised even when the picture did not come: it is asked for again only
    // when the server's number grows once more.
    (void)installerIni_.writeInteger("General", "HomeScreen", remote);
    if (base::Status written = installerIni_.flush(); !written.ok())
        log_.WriteLog("Cannot write installer settings: " + written.message());
    view_.showHomePicture(image);
    co_return Step::Done;
}

base::Task<StartupChecks::Step> StartupChecks::showNotices() {
    // The flag was set by Startup before any product settings were written, from the absence of
    // the product's ini file, so it still tells a first start from a later one.
    if (state_.NewInstallation) {
        log_.WriteLog("State: New Installation");
        const engine::TextAnswer answer =
            co_await requests_.text(settings_.StaticContentUrl + "install.txt", cancel_);
        if (cancel_.cancelled())
            co_return Step::Cancelled;
        // The notice, or what kept it from coming.
        const std::string text = answer.ok() ? answer.value() : "ERROR: " + answer.message();
        view_.ShowPrompt(PromptMode::Acknowledge, "INFORMATION", text, "OK", "");
    } else {
        log_.WriteLog("State: Installation Present");
        // Asked for, as the vendor's server expects; nothing shows it yet.
        (void)co_await requests_.text(settings_.StaticContentUrl + "messages.txt", cancel_);
    }
    co_return Step::Done;
}

} // namespace pelorin::app
