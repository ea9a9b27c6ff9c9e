#include "app/ConnectSequence.h"

#include "app/CredentialStore.h"
#include "app/InstallOptions.h"
#include "app/MainView.h"
#include "app/ProgramSettings.h"
#include "app/StatusLine.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/TbxDLThread.h"
#include "server/CatalogValue.h"
#include "server/IniText.h"
#include "server/ServerRequests.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace {

std::string Verdict(int pending, std::int64_t installSizeKb) {
    if (pending == 0)
        return "Your installation is up-to-date.";
    const std::string size = FormatFixed(static_cast<double>(installSizeKb) / 1024.0, 2);
    return "New files available (" + size +
           "MB). Click [Start Install] to proceed with download and installation.";
}

// Why Connect cannot go on without any mirror. Only when no mirror could be
// reached at all is the user's own line (or firewall) the likely cause; a
// mirror that answered with an error, or that is not ready, is the servers'
// matter, and the user hears what each one said.
std::string NoMirrorText(const std::array<TextAnswer, 3>& answers) {
    bool unreachable = true;
    for (const TextAnswer& answer : answers)
        unreachable = unreachable && answer.connectionFailed();
    if (unreachable)
        return "The manager cannot connect to the download servers. Please disable any firewall "
               "other than the Windows Defender firewall and try again.";
    std::string text = "The download servers are not available at the moment. Please try again "
                       "later.\r\n";
    for (std::size_t mirror = 0; mirror < answers.size(); ++mirror) {
        const TextAnswer& answer = answers[mirror];
        text += "\r\nDownload server " + std::to_string(mirror) + ": " +
                (answer.ok() ? std::string("not ready") : answer.failure());
    }
    return text;
}

// Connect's own failure of a request: its message is the news for the user,
// also on the status line.
class RequestFailed final : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A request of Connect that brought no answer ends Connect: taken as an
// empty text it would read as an empty catalog or a product without
// packages, and the verdict would call a failure "up-to-date".
std::string Required(const TextAnswer& answer, const std::string& what) {
    if (!answer.ok())
        throw RequestFailed(what + " could not be fetched: " + answer.failure());
    return answer.text;
}

} // namespace

ConnectSequence::ConnectSequence(const ProgramSettings& settings, MainView& view,
                                 StatusLine& status, Log& log, TbxDLThread& worker,
                                 IniFile& installerIni, CredentialStore& credentials,
                                 InstallOptions& options, ProcessState& state)
    : settings_(settings), view_(view), status_(status), log_(log), worker_(worker),
      installerIni_(installerIni), credentials_(credentials), options_(options), state_(state) {}

std::string ConnectSequence::CheckMirrors() {
    status_.SetStatus("Checking servers...");
    std::array<TextAnswer, 3> answers;
    for (int mirror : {1, 2, 0}) {
        answers[mirror] = worker_.fetchAnswer(settings_.MirrorStatusUrls[mirror]);
        LocationStatus_[mirror] = answers[mirror].ok() && MirrorIsUp(answers[mirror].text);
    }
    const std::string map = ServerMapOf(LocationStatus_);
    log_.WriteLog("Server Map: " + map);
    if (map == "000")
        EndWithPrompt(view_, "ERROR", NoMirrorText(answers));
    return map;
}

std::string ConnectSequence::offlineFile(const std::string& name) const {
    // A package prepared on another machine may only sit beside the program.
    std::string text = ReadTextFile(state_.folders.OfflineFolder() + "/" + name);
    if (text.empty())
        text = ReadTextFile(state_.offlinePackageFolder + "/" + name);
    return text;
}

void ConnectSequence::saveOfflineFile(const std::string& name, const std::string& text,
                                      unsigned mode) {
    const std::string path = state_.folders.OfflineFolder() + "/" + name;
    if (Status written = WriteFileAtomic(path, text, mode); !written.ok())
        throw std::runtime_error("Cannot write " + path + ": " + written.message());
}

void ConnectSequence::storeRememberedKey(const std::string& key) {
    Status r = credentials_.writeKey(key);
    if (!r.ok()) {
        // The old CID stays where it is, so the key is not lost.
        log_.WriteLog("Credential store not available: " + r.message());
        return;
    }
    if (installerIni_.hasKey("General", "CID")) {
        installerIni_.removeKey("General", "CID");
        if (Status written = installerIni_.flush(); !written.ok())
            throw std::runtime_error(written.message());
    }
}

void ConnectSequence::bConnectClick() {
    if (installerIni_.readInteger("General", "InstallAIOnly", -1) == -1) {
        if (!options_.open(false))
            return;
    }
    view_.prepareForConnect();
    if (Connecting_)
        return;

    worker_.resetForConnect();
    rowsUsable_ = true;
    try {
        connectSteps();
    } catch (const std::exception& e) {
        view_.ShowPrompt(PromptMode::Acknowledge, "CNC ERROR",
                         std::string(e.what()) + " @ " + status_.LastStatus(), "OK", "");
        // The rows built before the error stay in sight, but a Connect that
        // did not finish must not lead to an installation of half a catalog.
        rowsUsable_ = false;
        worker_.jobs().Reset();
        updateInstallState();
        view_.disableRowSelectors();
        // The step's text would stay as if it were still going on.
        if (dynamic_cast<const RequestFailed*>(&e))
            view_.showStatus(e.what());
    }
    Connecting_ = false;
    view_.SetBusyCursor(false);
}

void ConnectSequence::connectSteps() {
    // The box keeps itself trimmed; this is the one place the key is trimmed
    // for everything that follows (EID, remembered key, key.dat).
    const std::string key = Trim(view_.keyText());
    if (key.empty()) {
        view_.ShowPrompt(PromptMode::Acknowledge, "Customer Key",
                         "Please copy and paste your customer key from your delivery email into "
                         "the customer key box",
                         "OK", "");
        return;
    }
    Connecting_ = true;
    view_.SetBusyCursor(true);
    state_.EID = MakeEid(settings_.EidPrefix, key);
    storeRememberedKey(key);
    const bool packaging = state_.switches.CreateOffline;
    const bool offline = state_.OfflineMode;
    const Folders& folders = state_.folders;
    if (packaging && !CreateFolder(folders.OfflineFolder()))
        throw std::runtime_error("Cannot create " + folders.OfflineFolder());
    auto command = [&](int com, const std::vector<ServerParam>& extras = {}) {
        return worker_.fetchAnswer(
            ServerCommandUrl(settings_.ServerBaseUrl, state_.EID, com, extras));
    };

    if (offline) {
        view_.showCustomer("Offline installation mode active");
    } else {
        status_.SetStatus("Verifying identity");
        const TextAnswer login = command(ServerCom::Login);
        // A refusal is the server's own text; a failed request is told in
        // our words (an error page is never shown).
        const std::string answer = login.ok() ? login.text : "ERROR: " + login.failure();
        const bool accepted = login.ok() && LoginAccepted(answer);
        if (accepted) {
            UserName_ = ResponseField("N", answer);
            UserEmail_ = ResponseField("E", answer);
            view_.showCustomer("Logged in as " + UserName_ + " (" + UserEmail_ + ")");
        } else {
            view_.showCustomer(answer);
        }
        status_.clear();
        // A login that could not be asked (no answer, an error status) is a
        // failed Connect, not a refusal of the key.
        if (!login.ok())
            view_.disableRowSelectors();
        if (!accepted)
            return;
    }

    InstallSize_ = 0;
    ActualInstallSize_ = 0;
    if (!offline && CheckMirrors() == "000")
        return;

    status_.SetStatus("Phase 12A");
    if (packaging)
        saveOfflineFile("key.dat", key, 0600); // the customer key: the user's eyes only

    status_.SetStatus("Phase 12C");
    IniText locations;
    if (!offline) {
        status_.SetStatus("Downloading locations");
        locations = IniText(Required(command(ServerCom::Locations), "The download locations"));
        ServerMode_ = locations.readInt("Priority", "Mode", 0);
    }
    log_.WriteLog("Server Mode: " + std::to_string(ServerMode_));
    log_.WriteLog("");

    status_.SetStatus("Phase 12D");
    if (offline) {
        AllProducts_ = offlineFile("catalog.dat");
    } else {
        status_.SetStatus("Downloading product catalog");
        log_.WriteLog("Downloading product catalog...");
        AllProducts_ = Required(command(ServerCom::Catalog), "The product catalog");
        if (packaging)
            saveOfflineFile("catalog.dat", AllProducts_);
    }

    const IniText catalog(AllProducts_);
    const Switches& switches = state_.switches;
    ScanContext context;
    context.options = {switches.InstallAIOnly,
                       switches.UsePL3,
                       switches.InstallVST32,
                       switches.InstallVST64,
                       switches.InstallAAX,
                       packaging,
                       offline,
                       switches.InstallBetas};
    context.ServerMode = ServerMode_;
    context.LocationStatus = LocationStatus_;
    context.locations = locations;
    context.address = {settings_.ServerBaseUrl, state_.EID, settings_.MirrorHostWords};
    context.manifestText = [&](const std::string& id) -> std::string {
        // Manifest identifiers come from the server. Online any identifier is
        // asked for (the URL encodes it); as a file name of the offline
        // package only a plain name may reach the file system.
        const bool usableAsFileName = IsPlainName(id + ".dat");
        if (offline) {
            if (usableAsFileName)
                return offlineFile(id + ".dat");
            log_.WriteLog("Ignoring manifest with an unusable name [" + id + "]");
            return {};
        }
        // The status line names the product being scanned.
        std::string text = Required(command(ServerCom::Manifest, {{"MID", id}}), "Its manifest");
        if (packaging) {
            if (usableAsFileName)
                saveOfflineFile(id + ".dat", text);
            else
                log_.WriteLog("Manifest not saved for offline use, unusable name [" + id + "]");
        }
        return text;
    };
    context.installedVersion = [&](const std::string& package) -> std::int64_t {
        return installerIni_.readInteger("Packages", package, -1);
    };
    context.status = [&](const std::string& text) { status_.SetStatus(text); };

    // Rows of an earlier Connect give way to the new ones.
    view_.removeProductRows();
    for (RowModel& row : Products_)
        row = RowModel{};
    ScanState scan;

    status_.SetStatus("Phase 13A");
    log_.WriteLog("Scanning products...");
    std::vector<std::string> leftOut;
    const std::vector<std::string>& sections = catalog.sections();
    for (size_t i = 0; i < sections.size(); ++i) {
        status_.SetStatus("Scanning product " + sections[i]);
        log_.WriteLog("Scanning " + sections[i] + "...");
        RowModel row =
            AddProductRow(context, catalog, static_cast<int>(i), sections[i], worker_.jobs(), scan);
        leftOut.insert(leftOut.end(), row.leftOut.begin(), row.leftOut.end());
        if (row.hasRow && i < Products_.size()) {
            Products_[i] = row;
            selectedItem_[i] = 0;
            view_.addProductRow(static_cast<int>(i), row);
        }
    }
    InstallSize_ = scan.InstallSize;
    updateInstallState();

    log_.WriteLog("Scans completed.");
    view_.showConnected(packaging, offline);

    status_.SetStatus("Phase 14A");
    log_.WriteLog("Updating package states.");
    const std::string verdict = Verdict(worker_.jobs().CountPending(), InstallSize_);
    status_.SetStatus(verdict);
    worker_.setLastAction(verdict);
    for (const std::string& line : leftOut)
        log_.WriteLog(line);
    log_.WriteLog("Connection tasks completed.");
    log_.WriteLog("");
    if (!leftOut.empty()) {
        std::string text = "Not everything in your account fits into this manager's list:";
        for (const std::string& line : leftOut)
            text += "\n" + line;
        view_.ShowPrompt(PromptMode::Acknowledge, "WARNING", text, "OK", "");
    }
}

void ConnectSequence::updateInstallState() {
    ActualInstallSize_ = worker_.jobs().ActualInstallSize();
    view_.setInstallEnabled(worker_.jobs().HasRunnableJob());
}

void ConnectSequence::RowActionChanged(int index, int item) {
    if (!rowsUsable_ || index < 0 || index >= ProductRowCount || !Products_[index].hasSelector)
        return;
    const std::vector<std::string>& items = Products_[index].items;
    if (item < 0 || item >= static_cast<int>(items.size()))
        return;
    selectedItem_[index] = item;
    if (std::optional<RowStyle> style = worker_.jobs().ApplyRowAction(index, items[item]))
        view_.setRowStyle(index, *style);
    updateInstallState();
}

void ConnectSequence::BulkClick(BulkAction action) {
    if (!rowsUsable_)
        return;
    for (int i = 0; i < ProductRowCount; ++i) {
        if (!Products_[i].hasRow || !Products_[i].hasSelector)
            continue;
        std::optional<std::size_t> pick = BulkPick(Products_[i].items, action);
        if (!pick || static_cast<int>(*pick) == selectedItem_[i])
            continue;
        view_.selectRowItem(i, static_cast<int>(*pick));
        RowActionChanged(i, static_cast<int>(*pick));
    }
}

void ConnectSequence::forgetRows() {
    view_.removeProductRows();
    for (RowModel& row : Products_)
        row = RowModel{};
    Connecting_ = false;
}
