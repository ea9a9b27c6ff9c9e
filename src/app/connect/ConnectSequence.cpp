#include "app/connect/ConnectSequence.h"

#include "app/CredentialStore.h"
#include "app/InstallOptions.h"
#include "app/MainView.h"
#include "app/OfflinePackage.h"
#include "app/ProgramSettings.h"
#include "app/StatusLine.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/http/Requests.h"
#include "engine/worker/TbxDLThread.h"
#include "model/JobTable.h"
#include "server/CatalogCheck.h"
#include "server/CatalogValue.h"
#include "server/IniText.h"
#include "server/LoginAnswer.h"
#include "server/ServerRequests.h"

#include <array>
#include <cstdio>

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

// The requests of the round after the login, in the order they are applied:
// the status files of mirrors 1, 2 and 0 (the order the servers were always
// asked in), the locations, the catalog.
constexpr std::array<int, 3> MirrorOrder{1, 2, 0};
constexpr std::size_t LocationsAnswer = MirrorOrder.size();
constexpr std::size_t CatalogAnswer = LocationsAnswer + 1;

} // namespace

ConnectSequence::ConnectSequence(const ProgramSettings& settings, MainView& view,
                                 StatusLine& status, base::Log& log, engine::TbxDLThread& worker,
                                 engine::Requests& requests, base::IniFile& installerIni,
                                 CredentialStore& credentials, InstallOptions& options,
                                 ProcessState& state, model::JobTable& jobs)
    : settings_(settings), view_(view), status_(status), log_(log), worker_(worker),
      requests_(requests), installerIni_(installerIni), credentials_(credentials),
      options_(options), state_(state), jobs_(jobs) {}

base::Task<std::optional<std::string>> ConnectSequence::CheckMirrors(engine::TextBatch& round,
                                                                     base::CancelToken cancel) {
    status_.SetStatus("Checking servers...");
    std::vector<engine::TextAnswer> answers(3, base::Failure{});
    for (std::size_t k = 0; k < MirrorOrder.size(); ++k) {
        const int mirror = MirrorOrder[k];
        answers[mirror] = co_await round.answer(k);
        if (cancel.cancelled())
            co_return std::nullopt;
        kept_.LocationStatus[mirror] =
            answers[mirror].ok() && server::MirrorIsUp(answers[mirror].value());
    }
    const std::string map = server::ServerMapOf(kept_.LocationStatus);
    log_.WriteLog("Server Map: " + map);
    if (map == "000")
        EndWithPrompt(view_, "ERROR", NoMirrorText(answers));
    co_return map;
}

std::string ConnectSequence::offlineFile(const std::string& name) const {
    return ReadOfflineFile(state_.offlinePackages, name);
}

base::Status ConnectSequence::saveOfflineFile(const std::string& name, const std::string& text,
                                              Readers readers) {
    const std::string path = state_.folders.OfflineFolder() + "/" + name;
    const base::Status written = readers == Readers::UserOnly
                                     ? base::WriteSecretFileAtomic(path, text)
                                     : base::WriteFileAtomic(path, text);
    if (!written.ok())
        return base::Failure{base::ErrorCode::Disk,
                             "Cannot write " + path + ": " + written.message()};
    return {};
}

base::Status ConnectSequence::storeRememberedKey(const std::string& key) {
    base::Status r = credentials_.writeKey(key);
    if (!r.ok()) {
        // The old CID stays where it is, so the key is not lost.
        log_.WriteLog("Credential store not available: " + r.message());
        return {};
    }
    if (installerIni_.hasKey("General", "CID")) {
        installerIni_.removeKey("General", "CID");
        return installerIni_.flush();
    }
    return {};
}

void ConnectSequence::cancel() {
    if (Connecting_)
        cancel_.cancel();
}

base::Task<ConnectOutcome> ConnectSequence::bConnectClick() {
    if (installerIni_.readInteger("General", "InstallAIOnly", -1) == -1) {
        if (!options_.open(false))
            co_return ConnectOutcome::Undone;
    }
    if (Connecting_)
        co_return ConnectOutcome::Undone;
    const Before before = remember();
    view_.prepareForConnect();

    worker_.resetForConnect();
    requests_.pool().setFollowRedirects(true);
    cancel_ = base::CancelToken();
    const StepsEnd end = co_await connectSteps(cancel_);
    Connecting_ = false;
    // A Cancel that came while the last answer was being applied is too late
    // to undo anything: the Connect went through.
    switch (end.kind) {
    case StepsEnd::Kind::Through:
        co_return ConnectOutcome::Connected;
    case StepsEnd::Kind::Refused:
        co_return ConnectOutcome::Refused;
    case StepsEnd::Kind::LoginFailed:
        co_return ConnectOutcome::LoginFailed;
    case StepsEnd::Kind::Stopped:
        restore(before);
        co_return ConnectOutcome::Undone;
    case StepsEnd::Kind::Cancelled:
        log_.WriteLog("Connect cancelled.");
        restore(before);
        co_return ConnectOutcome::Undone;
    case StepsEnd::Kind::Failed:
        break;
    }
    view_.ShowPrompt(PromptMode::Acknowledge, "CNC ERROR",
                     end.message + " @ " + (end.at.empty() ? status_.LastStatus() : end.at), "OK",
                     "");
    // The rows built before the error stay in sight, but a Connect that did
    // not finish must not lead to an installation of half a catalog.
    jobs_.Reset();
    updateInstallSize();
    // The step's text would stay as if it were still going on.
    if (end.requestFailed)
        view_.showStatus(end.message);
    co_return ConnectOutcome::Failed;
}

base::Task<ConnectSequence::StepsEnd> ConnectSequence::connectSteps(base::CancelToken cancel) {
    using Kind = StepsEnd::Kind;
    // The box keeps itself trimmed; this is the one place the key is trimmed
    // for everything that follows (EID, remembered key, key.dat).
    const std::string key = base::Trim(view_.keyText());
    if (key.empty()) {
        view_.ShowPrompt(PromptMode::Acknowledge, "Customer Key",
                         "Please copy and paste your customer key from your delivery email into "
                         "the customer key box",
                         "OK", "");
        co_return StepsEnd::of(Kind::Stopped);
    }
    Connecting_ = true;
    jobs_.Reset();
    state_.EID = server::MakeEid(settings_.EidPrefix, key);
    if (base::Status stored = storeRememberedKey(key); !stored.ok())
        co_return StepsEnd::failed(stored.message());
    const bool packaging = state_.switches.CreateOffline;
    const bool offline = state_.OfflineMode;
    const model::Folders& folders = state_.folders;
    if (packaging && !base::CreateFolder(folders.OfflineFolder()))
        co_return StepsEnd::failed("Cannot create " + folders.OfflineFolder());
    auto commandUrl = [&](server::ServerCom com,
                          const std::vector<server::ServerParam>& extras = {}) {
        return server::ServerCommandUrl(settings_.ServerBaseUrl, state_.EID, com, extras);
    };
    // A request of Connect that brought no answer ends Connect: taken as an
    // empty text it would read as an empty catalog, and the verdict would
    // call a failure "up-to-date".
    auto failedRequest = [](const engine::TextAnswer& answer, const std::string& what) {
        return StepsEnd::failed(what + " could not be fetched: " + answer.message(), true);
    };

    // Declared before the round, so that the round (and with it the catalog's
    // hook) is gone before they are.
    Manifests manifests;
    std::optional<engine::TextBatch> round;
    if (offline) {
        status_.SetCustomer("Offline installation mode active");
    } else {
        status_.SetStatus("Verifying identity");
        const engine::TextAnswer login =
            co_await requests_.text(commandUrl(server::ServerCom::Login), cancel);
        if (cancel.cancelled())
            co_return StepsEnd::of(Kind::Cancelled);
        // A refusal is the server's own text; a failed request is told in
        // our words (an error page is never shown).
        if (!login.ok()) {
            status_.SetCustomer("ERROR: " + login.message());
            status_.clear();
            co_return StepsEnd::of(Kind::LoginFailed);
        }
        const server::LoginAnswer answer = server::ReadLoginAnswer(login.value());
        status_.SetCustomer(answer.customerLine);
        status_.clear();
        if (!answer.accepted)
            co_return StepsEnd::of(Kind::Refused);
        kept_.UserName = answer.UserName;
        kept_.UserEmail = answer.UserEmail;

        // Everything that needs no more than the login goes out together, and
        // the manifests the moment the catalog is there: the steps below
        // apply the answers one by one, but wait only for the slowest round.
        std::vector<std::string> urls;
        for (int mirror : MirrorOrder)
            urls.push_back(settings_.MirrorStatusUrls[mirror]);
        urls.push_back(commandUrl(server::ServerCom::Locations));
        urls.push_back(commandUrl(server::ServerCom::Catalog));
        round.emplace(requests_, urls, cancel);
        round->whenAnswered(CatalogAnswer,
                            [this, cancel, &manifests](const engine::TextAnswer& answer) {
                                // A catalog the steps below refuse asks for nothing.
                                if (!answer.ok() || cancel.cancelled())
                                    return;
                                const server::IniText catalog(answer.value());
                                if (!server::CatalogProblem(answer.value(), catalog))
                                    askForManifests(catalog, cancel, manifests);
                            });
    }

    kept_.InstallSize = 0;
    kept_.ActualInstallSize = 0;
    if (!offline) {
        const std::optional<std::string> map = co_await CheckMirrors(*round, cancel);
        if (!map)
            co_return StepsEnd::of(Kind::Cancelled);
        if (*map == "000")
            co_return StepsEnd::of(Kind::Stopped);
    }

    status_.SetStatus("Phase 12A");
    if (packaging) {
        // the customer key: the user's eyes only
        if (base::Status saved = saveOfflineFile("key.dat", key, Readers::UserOnly); !saved.ok())
            co_return StepsEnd::failed(saved.message());
    }

    status_.SetStatus("Phase 12C");
    server::IniText locations;
    if (!offline) {
        status_.SetStatus("Downloading locations");
        const engine::TextAnswer answer = co_await round->answer(LocationsAnswer);
        if (cancel.cancelled())
            co_return StepsEnd::of(Kind::Cancelled);
        if (!answer.ok())
            co_return failedRequest(answer, "The download locations");
        locations = server::IniText(answer.value());
        kept_.ServerMode = locations.readInt("Priority", "Mode", 0);
    }
    log_.WriteLog("Server Mode: " + std::to_string(kept_.ServerMode));
    log_.WriteLog("");

    status_.SetStatus("Phase 12D");
    std::string catalog;
    if (offline) {
        catalog = offlineFile("catalog.dat");
    } else {
        status_.SetStatus("Downloading product catalog");
        log_.WriteLog("Downloading product catalog...");
        const engine::TextAnswer answer = co_await round->answer(CatalogAnswer);
        if (cancel.cancelled())
            co_return StepsEnd::of(Kind::Cancelled);
        if (!answer.ok())
            co_return failedRequest(answer, "The product catalog");
        catalog = answer.value();
        // Checked before packaging keeps it: an offline package must not
        // carry an error page as its catalog.
        if (std::optional<std::string> problem =
                server::CatalogProblem(catalog, server::IniText(catalog))) {
            log_.WriteLog(*problem + ".");
            co_return StepsEnd::failed(*problem, true);
        }
        if (packaging) {
            if (base::Status saved = saveOfflineFile("catalog.dat", catalog); !saved.ok())
                co_return StepsEnd::failed(saved.message());
        }
    }

    co_return co_await scanProducts(cancel, locations, std::move(catalog), manifests);
}

} // namespace pelorin::app
