/*
 * Decides from two texts fetched earlier, the server status and the version on offer, whether the
 * start goes on, stops early or ends the program. A status other than OK ends it at once. A newer
 * version leads into the update path, which downloads, verifies and installs in that order and
 * ends the program on each of its returns. Otherwise the remaining steps run in turn, and the
 * global settings must be loaded into PMIni_ before the home screen number is read from it.
 * Several steps catch and log their own exceptions; one that escapes them skips whatever is left.
 */
#include "app/StartupChecks.h"

#include "app/MainView.h"
#include "app/ManagerBundle.h"
#include "app/ProgramSettings.h"
#include "app/Startup.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"
#include "engine/TbxDLThread.h"
#include "install/elevated/ElevatedInstall.h"
#include "install/elevated/UpdateSignature.h"

#include <chrono>
#include <exception>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string WithoutDots(const std::string& version) {
    return ReplaceAll(version, ".", "");
}

} // namespace

// Equal texts compare as 0 and give no offer. With mine "4.0.2" and theirs "4.0.3" the comparison
// is "403" against "402", which is positive, so the update is offered. Swapping the arguments
// would offer older versions instead.
bool UpdateOffered(const std::string& mine, const std::string& theirs) {
    const std::string a = WithoutDots(mine), b = WithoutDots(theirs);
    return b.compare(a) > 0;
}

// Each argument is kept as a reference, not copied, so all of them must outlive this object.
StartupChecks::StartupChecks(const ProgramSettings& settings, const StartupEnvironment& env,
                             MainView& view, Log& log, TbxDLThread& worker, IniFile& installerIni,
                             IniFile& PMIni, ProcessState& state, ElevatedInstall& elevated)
    : settings_(settings), env_(env), view_(view), log_(log), worker_(worker),
      installerIni_(installerIni), PMIni_(PMIni), state_(state), elevated_(elevated) {}

StartupChecks::Outcome StartupChecks::run(const std::string& CurVersion,
                                          const std::string& ServerStatus) {
    try {
        log_.WriteLog("Status sync: " + ServerStatus);
        // The match is exact: an empty status or any other wording counts as the server being
        // down, and the text itself becomes the body of the prompt.
        if (ServerStatus != "OK") {
            view_.disableConnect();
            view_.ShowPrompt(PromptMode::Acknowledge, "SERVER STATUS", ServerStatus, "OK", "");
            view_.closeWindow();
            return Outcome::Ended;
        }

        // This step has its own handler so that an exception in it costs only the update, not the
        // checks that follow.
        try {
            log_.WriteLog("Manager version check");
            if (UpdateOffered(ManagerVersion, CurVersion)) {
                // Without a key nothing downloaded could be installed: the
                // offer would only end the program. The version is noted and
                // the start goes on as if it were current.
                const Status key = CheckUpdatePublicKey(settings_.ManagerUpdatePublicKey);
                // When the offer returns, the checks below are skipped even if the user said no,
                // since the program is ending.
                if (key.ok())
                    return offerUpdate(CurVersion);
                log_.WriteLog("Manager update " + PrintableText(CurVersion) +
                              " available; this build has no key to verify it");
                // An empty key is simply a build without one and needs no more than the line
                // above; a key that is present but not accepted gets its reason logged too.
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
        showAnnouncement();
        // Has to come before the home screen step, which compares the number loaded here with the
        // local one.
        loadGlobalSettings();
        try {
            refreshHomeScreen();
        } catch (const std::exception& e) {
            log_.WriteLog("Home screen not updated: " + std::string(e.what()));
        }
        // Not wrapped like the step before it: an exception here reaches the outer handler and
        // turns the outcome into Failed.
        showNotices();
    } catch (const std::exception& e) {
        log_.WriteLog("Start-up checks ended: " + std::string(e.what()));
        return Outcome::Failed;
    }
    return Outcome::Completed;
}

StartupChecks::Outcome StartupChecks::offerUpdate(const std::string& CurVersion) {
    const int answer =
        view_.ShowPrompt(PromptMode::Confirmation, "Update",
                         "A new version of the manager is available (" + CurVersion + ")",
                         std::string("Yes,") + " download it", "No, close the manager instead");
    // Only the first button, 1, accepts; every other answer closes the manager without downloading
    // anything.
    if (answer != 1) {
        view_.endProgram();
        return Outcome::Ended;
    }
    log_.WriteLog("Updating manager...");
    view_.SetBusyCursor(true);
    state_.StatusOverride = "Downloading update...";
    const std::string archive = state_.folders.Product + "/Installer/pl4_man.zip";
    const bool downloaded =
        worker_.fetchFile(settings_.ManagerDownloadUrl, archive, std::chrono::milliseconds(20));
    // Reset before the result is looked at, so the prompts on both the failure and the success
    // path appear with the normal cursor.
    view_.SetBusyCursor(false);
    if (!downloaded) {
        failUpdate("retrieved", "");
        return Outcome::Ended;
    }
    // Downloaded code is run with administrator rights only when the vendor
    // signed it as this version.
    if (Status verified = verifyUpdate(archive, CurVersion); !verified.ok()) {
        failUpdate("verified", verified.message());
        return Outcome::Ended;
    }
    const ManagerPlacement placement =
        LocateManager(env_.executablePath, state_.folders.Applications);
    if (Status placed = elevated_.RunElevatedManagerUpdate(placement.updateFolder); !placed.ok()) {
        // The old manager stays: it must not claim to have been replaced.
        view_.ShowPrompt(PromptMode::Acknowledge, "Error",
                         "The manager update could not be installed: " + placed.message(), "OK",
                         "");
        view_.endProgram();
        return Outcome::Ended;
    }
    view_.ShowPrompt(PromptMode::Acknowledge, "Information",
                     "The manager has been updated and will now close. Please re-open the "
                     "manager to continue.\".",
                     "OK", "");
    view_.endProgram();
    return Outcome::Ended;
}

// The signature is a separate download whose address is the archive's with ".sig" added. Failing
// to fetch it is an error like a failed verification, so the caller stops before the elevated step
// in both cases.
Status StartupChecks::verifyUpdate(const std::string& archive, const std::string& version) {
    const TextAnswer signature = worker_.fetchAnswer(settings_.ManagerDownloadUrl + ".sig");
    if (!signature.ok())
        return Status::Error("the signature could not be fetched: " +
                             PrintableText(signature.failure()));
    // The version passed on is the one the user was offered, which ties the signature to that
    // version as well as to the archive's contents.
    return VerifyUpdateSignature(archive, version, signature.text,
                                 settings_.ManagerUpdatePublicKey);
}

// Completes the prompt's sentence with couldNotBe, so "retrieved" reads "could not be retrieved".
// The reason goes to the log only, never to the user. Both callers come here before the elevated
// step has run.
void StartupChecks::failUpdate(const std::string& couldNotBe, const std::string& why) {
    log_.WriteLog("Error updating!");
    if (!why.empty())
        log_.WriteLog("The update was not installed: " + why);
    view_.ShowPrompt(PromptMode::Acknowledge, "Error",
                     "The manager update could not be " + couldNotBe +
                         ". Please download the latest version manually from the the Brennox "
                         "web site under " +
                         InQuotes("Downloads") + ".",
                     "OK", "");
    view_.endProgram();
}

void StartupChecks::copyManager() {
    const ManagerPlacement placement =
        LocateManager(env_.executablePath, state_.folders.Applications);
    // No bundle was found for the running executable, so there is nothing to copy.
    if (placement.bundle.empty())
        return;
    const std::string copy = state_.folders.Data + "/Pelorin4Manager.app";
    std::error_code ec;
    // The error_code form reports a failed copy through ec instead of throwing. Symbolic links are
    // copied as links, not followed, and files left by an earlier copy are overwritten.
    fs::copy(placement.bundle, copy,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing |
                 fs::copy_options::copy_symlinks,
             ec);
    if (ec)
        log_.WriteLog("Manager copy incomplete: " + ec.message());
    // Runs even after an incomplete copy. The two paths are joined without a separator, so
    // placement.executable has to bring its own leading slash. The bits add up to 0755: all for
    // the owner, read and execute for everybody else.
    fs::permissions(copy + placement.executable,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
}

void StartupChecks::showAnnouncement() {
    // No announcement when the request failed: an error is not news for the banner.
    const TextAnswer answer = worker_.fetchAnswer(settings_.StaticContentUrl + "promotion.txt");
    // Only the exact text "NONE" means no announcement; both that and a failed request hand the
    // banner an empty optional.
    const bool none = !answer.ok() || answer.text == "NONE";
    view_.showBanner(none ? std::nullopt : std::optional<std::string>(answer.text));
}

void StartupChecks::loadGlobalSettings() {
    try {
        log_.WriteLog("Retrieving global settings");
        // The text is fetched before loadFromText is entered, so a fetch that throws leaves PMIni_
        // as it was. The start then goes on with those values.
        PMIni_.loadFromText(worker_.fetchText(settings_.StaticContentUrl + "pm4.ini"));
    } catch (const std::exception& e) {
        log_.WriteLog("Could not retrieve manager profile");
    }
}

void StartupChecks::refreshHomeScreen() {
    const int local = installerIni_.readInteger("General", "HomeScreen", 0);
    const int remote = PMIni_.readInteger("General", "HomeScreen", 0);
    // A missing number reads as 0 on either side. Local 3 and remote 4 fetch the picture; remote
    // 3, or a remote value that could not be loaded, leaves the present one.
    if (remote <= local)
        return;
    log_.WriteLog("Updating home screen");
    const std::string image = InstallerSibling(state_.folders, "homescreen.jpg");
    (void)worker_.fetchFile(settings_.StaticContentUrl + "pm4.jpg", image);
    // Raised even when the picture did not come: it is asked for again only
    // when the server's number grows once more.
    (void)installerIni_.writeInteger("General", "HomeScreen", remote);
    // Written out at once; a failure is only logged and the picture is still shown.
    if (Status written = installerIni_.flush(); !written.ok())
        log_.WriteLog("Cannot write installer settings: " + written.message());
    view_.showHomePicture(image);
}

void StartupChecks::showNotices() {
    if (state_.NewInstallation) {
        log_.WriteLog("State: New Installation");
        // An exception from this fetch is not caught here but ends the checks in run.
        const std::string text = worker_.fetchText(settings_.StaticContentUrl + "install.txt");
        view_.ShowPrompt(PromptMode::Acknowledge, "INFORMATION", text, "OK", "");
    } else {
        log_.WriteLog("State: Installation Present");
        // Asked for, as the vendor's server expects; nothing shows it yet.
        (void)worker_.fetchText(settings_.StaticContentUrl + "messages.txt");
    }
}
