// The scan of a Connect: one row per catalog product, its manifest applied
// in catalog order whatever order the answers come in, then the verdict.
#include "app/ConnectFailures.h"
#include "app/ConnectSequence.h"
#include "app/MainView.h"
#include "app/ProgramSettings.h"
#include "app/StatusLine.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/Requests.h"
#include "engine/TbxDLThread.h"
#include "server/IniText.h"
#include "server/ServerRequests.h"

#include <optional>
#include <string>
#include <vector>

namespace pelorin::app {

namespace {

// Turns the downloaded catalog into product rows and worker jobs, and sums the result up in one
// sentence for the user. The manifests are requested as one batch, then each section waits for its
// own answer, builds its row and adds to the running scan totals. Only after the last section are
// the install size, the Install button and the verdict set. A failed request or a Cancel leaves as
// an exception, which bConnectClick handles.
std::string Verdict(int pending, std::int64_t installSizeKb) {
    if (pending == 0)
        return "Your installation is up-to-date.";
    // The size comes in KB: 1536 gives 1.5 before it is formatted with two decimals.
    const std::string size = base::FormatFixed(static_cast<double>(installSizeKb) / 1024.0, 2);
    return "New files available (" + size +
           "MB). Click [Start Install] to proceed with download and installation.";
}

} // namespace

// connectSteps must have filled AllProducts_, and online also ServerMode_ and LocationStatus_,
// before this starts. Both parameters are taken by value, so they outlive the suspensions at
// co_await.
base::Task<> ConnectSequence::scanProducts(base::CancelToken cancel, server::IniText locations) {
    const bool packaging = state_.switches.CreateOffline;
    const bool offline = state_.OfflineMode;
    auto commandUrl = [&](server::ServerCom com,
                          const std::vector<server::ServerParam>& extras = {}) {
        return server::ServerCommandUrl(settings_.ServerBaseUrl, state_.EID, com, extras);
    };
    const server::IniText catalog(AllProducts_);
    const base::Switches& switches = state_.switches;
    server::ScanContext context;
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
    // A package with no entry in the installer's settings reads as version -1.
    context.installedVersion = [&](const std::string& package) -> std::int64_t {
        return installerIni_.readInteger("Packages", package, -1);
    };
    context.status = [&](const std::string& text) { status_.SetStatus(text); };

    // Every manifest the rows will ask for, asked for at once (the pool keeps
    // a few on the line); each is applied when its row's turn comes.
    const std::vector<std::string>& sections = catalog.sections();
    std::vector<std::string> manifestUrls;
    // Maps a section to its place in the batch, -1 for none. With three sections of which the
    // second needs no manifest, this becomes 0, -1, 1. Offline, every entry stays -1 and the batch
    // is empty.
    std::vector<int> manifestOf(sections.size(), -1);
    if (!offline) {
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const std::optional<std::string> id =
                server::ManifestOf(catalog, static_cast<int>(i), sections[i], context.options);
            if (!id)
                continue;
            manifestOf[i] = static_cast<int>(manifestUrls.size());
            manifestUrls.push_back(commandUrl(server::ServerCom::Manifest, {{"MID", *id}}));
        }
    }
    engine::TextBatch manifests(requests_, manifestUrls, cancel);

    // Rows of an earlier Connect give way to the new ones.
    view_.removeProductRows();
    // The loop below fills only the slots that get a row, so leftovers of a longer catalog would
    // otherwise survive.
    for (server::RowModel& row : Products_)
        row = server::RowModel{};
    // One scan state serves all sections, since InstallSize is read from it after the loop.
    server::ScanState scan;

    status_.SetStatus("Phase 13A");
    log_.WriteLog("Scanning products...");
    std::vector<std::string> leftOut;
    for (size_t i = 0; i < sections.size(); ++i) {
        std::optional<engine::TextAnswer> fetched;
        if (manifestOf[i] >= 0) {
            status_.SetStatus("Scanning " + std::to_string(i + 1) + " of " +
                              std::to_string(sections.size()) + "\u2026");
            fetched = co_await manifests.answer(static_cast<std::size_t>(manifestOf[i]));
            // Checked before the row is built, so a cancelled section adds no jobs. Sections
            // without a manifest request have no such check.
            ThrowIfCancelled(cancel);
        }
        // Set anew on each turn because it refers to this turn's answer. Online the identifier
        // does not choose the text, it only names the saved file. Asking for a manifest that was
        // not requested above ends Connect through Required.
        context.manifestText = [&](const std::string& id) -> std::string {
            // Manifest identifiers come from the server. Online any identifier
            // is asked for (the URL encodes it); as a file name of the offline
            // package only a plain name may reach the file system.
            const bool usableAsFileName = base::IsPlainName(id + ".dat");
            if (offline) {
                if (usableAsFileName)
                    return offlineFile(id + ".dat");
                log_.WriteLog("Ignoring manifest with an unusable name [" + id + "]");
                return {};
            }
            // The status line names the product being scanned.
            std::string text = Required(fetched.value_or(base::Failure{}), "Its manifest");
            // Saved under the same name that the offline branch above reads later. A failed write
            // throws and ends Connect, while an unusable name is only logged and the row still
            // gets its text.
            if (packaging) {
                if (usableAsFileName)
                    saveOfflineFile(id + ".dat", text);
                else
                    log_.WriteLog("Manifest not saved for offline use, unusable name [" + id + "]");
            }
            return text;
        };
        status_.SetStatus("Scanning product " + sections[i]);
        log_.WriteLog("Scanning " + sections[i] + "...");
        server::RowModel row = server::AddProductRow(context, catalog, static_cast<int>(i),
                                                     sections[i], worker_.jobs(), scan);
        // Collected before the test below, so that lines from a section without a visible row are
        // reported too.
        leftOut.insert(leftOut.end(), row.leftOut.begin(), row.leftOut.end());
        // The catalog's length is the server's choice while Products_ has a fixed number of slots,
        // so the index is checked before the write.
        if (row.hasRow && i < Products_.size()) {
            Products_[i] = row;
            selectedItem_[i] = 0;
            rowStyle_[i] = row.style;
            view_.addProductRow(static_cast<int>(i), row);
        }
    }
    InstallSize_ = scan.InstallSize;
    // Has to wait for the loop, as the button depends on the jobs of all sections.
    updateInstallState();

    log_.WriteLog("Scans completed.");
    connected_ = true;
    view_.showConnected(packaging, offline);

    status_.SetStatus("Phase 14A");
    log_.WriteLog("Updating package states.");
    const std::string verdict = Verdict(worker_.jobs().CountPending(), InstallSize_);
    status_.SetStatus(verdict);
    // Kept as the worker's last action as well, which remember saves and a later cancelled Connect
    // puts back.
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

} // namespace pelorin::app
