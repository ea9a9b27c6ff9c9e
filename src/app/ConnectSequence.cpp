#include "app/ConnectSequence.h"

#include "app/ConnectFailures.h"
#include "app/CredentialStore.h"
#include "app/InstallOptions.h"
#include "app/MainView.h"
#include "app/ProgramSettings.h"
#include "app/StatusLine.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/Requests.h"
#include "engine/TbxDLThread.h"
#include "server/CatalogValue.h"
#include "server/IniText.h"
#include "server/ServerRequests.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace pelorin::app {

namespace {

// Why Connect cannot go on without any mirror. Only when no mirror could be
// reached at all is the user's own line (or firewall) the likely cause; a
// mirror that answered with an error, or that is not ready, is the servers'
// matter, and the user hears what each one said.
std::string NoMirrorText(const std::vector<engine::TextAnswer>& answers) {
    bool unreachable = true;
    for (const engine::TextAnswer& answer : answers)
        unreachable = unreachable && !answer.ok() && answer.code() == base::ErrorCode::Network;
    if (unreachable)
        return "The manager cannot connect to the download servers. Please disable any firewall "
               "other than the Windows Defender firewall and try again.";
    std::string text = "The download servers are not available at the moment. Please try again "
                       "later.\r\n";
    for (std::size_t mirror = 0; mirror < answers.size(); ++mirror) {
        const engine::TextAnswer& answer = answers[mirror];
        text += "\r\nDownload server " + std::to_string(mirror) + ": " +
                (answer.ok() ? std::string("not ready") : answer.message());
    }
    return text;
}

} // namespace

ConnectSequence::ConnectSequence(const ProgramSettings& settings, MainView& view,
                                 StatusLine& status, base::Log& log, engine::TbxDLThread& worker,
                                 engine::Requests& requests, base::IniFile& installerIni,
                                 CredentialStore& credentials, InstallOptions& options,
                                 ProcessState& state)
    : settings_(settings), view_(view), status_(status), log_(log), worker_(worker),
      requests_(requests), installerIni_(installerIni), credentials_(credentials),
      options_(options), state_(state) {}

base::Task<std::string> ConnectSequence::CheckMirrors(base::CancelToken cancel) {
    status_.SetStatus("Checking servers...");
    // Asked together, looked at in the order the servers were always asked in.
    constexpr std::array<int, 3> order{1, 2, 0};
    std::vector<std::string> urls;
    for (int mirror : order)
        urls.push_back(settings_.MirrorStatusUrls[mirror]);
    engine::TextBatch batch(requests_, urls, cancel);
    std::vector<engine::TextAnswer> answers(3, base::Failure{});
    for (std::size_t k = 0; k < order.size(); ++k) {
        const int mirror = order[k];
        answers[mirror] = co_await batch.answer(k);
        ThrowIfCancelled(cancel);
        LocationStatus_[mirror] =
            answers[mirror].ok() && server::MirrorIsUp(answers[mirror].value());
    }
    const std::string map = server::ServerMapOf(LocationStatus_);
    log_.WriteLog("Server Map: " + map);
    if (map == "000")
        EndWithPrompt(view_, "ERROR", NoMirrorText(answers));
    co_return map;
}

std::string ConnectSequence::offlineFile(const std::string& name) const {
    // A package prepared on another machine may only sit beside the program.
    std::string text = base::ReadTextFile(state_.folders.OfflineFolder() + "/" + name);
    if (text.empty())
        text = base::ReadTextFile(state_.offlinePackageFolder + "/" + name);
    return text;
}

void ConnectSequence::saveOfflineFile(const std::string& name, const std::string& text,
                                      unsigned mode) {
    const std::string path = state_.folders.OfflineFolder() + "/" + name;
    if (base::Status written = base::WriteFileAtomic(path, text, mode); !written.ok())
        throw std::runtime_error("Cannot write " + path + ": " + written.message());
}

void ConnectSequence::storeRememberedKey(const std::string& key) {
    base::Status r = credentials_.writeKey(key);
    if (!r.ok()) {
        // The old CID stays where it is, so the key is not lost.
        log_.WriteLog("Credential store not available: " + r.message());
        return;
    }
    if (installerIni_.hasKey("General", "CID")) {
        installerIni_.removeKey("General", "CID");
        if (base::Status written = installerIni_.flush(); !written.ok())
            throw std::runtime_error(written.message());
    }
}

void ConnectSequence::cancel() {
    if (Connecting_)
        cancel_.cancel();
}

base::Task<> ConnectSequence::bConnectClick() {
    if (installerIni_.readInteger("General", "InstallAIOnly", -1) == -1) {
        if (!options_.open(false))
            co_return;
    }
    if (Connecting_)
        co_return;
    const Before before = remember();
    view_.prepareForConnect();

    worker_.resetForConnect();
    requests_.pool().setFollowRedirects(true);
    rowsUsable_ = true;
    cancel_ = base::CancelToken();
    const base::CancelToken cancel = cancel_;
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        co_await connectSteps(cancel);
    } catch (const ConnectCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // A Cancel that came while the last answer was being applied is too late
    // to undo anything: the Connect went through.
    if (cancelled) {
        log_.WriteLog("Connect cancelled.");
        restore(before);
    } else if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            connected_ = false;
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
    }
    Connecting_ = false;
    view_.showConnecting(false);
    view_.SetBusyCursor(false);
}

base::Task<> ConnectSequence::connectSteps(base::CancelToken cancel) {
    // The box keeps itself trimmed; this is the one place the key is trimmed
    // for everything that follows (EID, remembered key, key.dat).
    const std::string key = base::Trim(view_.keyText());
    if (key.empty()) {
        view_.ShowPrompt(PromptMode::Acknowledge, "Customer Key",
                         "Please copy and paste your customer key from your delivery email into "
                         "the customer key box",
                         "OK", "");
        co_return;
    }
    Connecting_ = true;
    view_.showConnecting(true);
    view_.SetBusyCursor(true);
    state_.EID = server::MakeEid(settings_.EidPrefix, key);
    storeRememberedKey(key);
    const bool packaging = state_.switches.CreateOffline;
    const bool offline = state_.OfflineMode;
    const base::Folders& folders = state_.folders;
    if (packaging && !base::CreateFolder(folders.OfflineFolder()))
        throw std::runtime_error("Cannot create " + folders.OfflineFolder());
    auto commandUrl = [&](server::ServerCom com,
                          const std::vector<server::ServerParam>& extras = {}) {
        return server::ServerCommandUrl(settings_.ServerBaseUrl, state_.EID, com, extras);
    };

    if (offline) {
        status_.SetCustomer("Offline installation mode active");
    } else {
        status_.SetStatus("Verifying identity");
        const engine::TextAnswer login =
            co_await requests_.text(commandUrl(server::ServerCom::Login), cancel);
        ThrowIfCancelled(cancel);
        // A refusal is the server's own text; a failed request is told in
        // our words (an error page is never shown).
        const std::string answer = login.ok() ? login.value() : "ERROR: " + login.message();
        const bool accepted = login.ok() && server::LoginAccepted(answer);
        if (accepted) {
            UserName_ = server::ResponseField("N", answer);
            UserEmail_ = server::ResponseField("E", answer);
            status_.SetCustomer("Logged in as " + UserName_ + " (" + UserEmail_ + ")");
        } else {
            status_.SetCustomer(answer);
        }
        status_.clear();
        // A login that could not be asked (no answer, an error status) is a
        // failed Connect, not a refusal of the key.
        if (!login.ok())
            view_.disableRowSelectors();
        if (!accepted)
            co_return;
    }

    InstallSize_ = 0;
    ActualInstallSize_ = 0;
    if (!offline) {
        const std::string map = co_await CheckMirrors(cancel);
        if (map == "000")
            co_return;
    }

    status_.SetStatus("Phase 12A");
    if (packaging)
        saveOfflineFile("key.dat", key, 0600); // the customer key: the user's eyes only

    status_.SetStatus("Phase 12C");
    server::IniText locations;
    if (!offline) {
        status_.SetStatus("Downloading locations");
        const engine::TextAnswer answer =
            co_await requests_.text(commandUrl(server::ServerCom::Locations), cancel);
        ThrowIfCancelled(cancel);
        locations = server::IniText(Required(answer, "The download locations"));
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
        const engine::TextAnswer answer =
            co_await requests_.text(commandUrl(server::ServerCom::Catalog), cancel);
        ThrowIfCancelled(cancel);
        AllProducts_ = Required(answer, "The product catalog");
        if (packaging)
            saveOfflineFile("catalog.dat", AllProducts_);
    }

    co_await scanProducts(cancel, locations);
}

} // namespace pelorin::app
