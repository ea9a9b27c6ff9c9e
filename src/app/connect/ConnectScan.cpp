// The scan of a Connect: one row per catalog product, its manifest applied
// in catalog order whatever order the answers come in, then the verdict.
#include "app/MainView.h"
#include "app/ProgramSettings.h"
#include "app/StatusLine.h"
#include "app/connect/ConnectSequence.h"
#include "app/connect/RowSummary.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"
#include "engine/http/Requests.h"
#include "engine/worker/TbxDLThread.h"
#include "install/run/InstallRecord.h"
#include "model/JobTable.h"
#include "server/IniText.h"
#include "server/ServerRequests.h"

#include <optional>
#include <string>
#include <vector>

namespace pelorin::app {

namespace {

// What a row says of a product whose manifest did not come: nothing can be
// proposed for it, so it has no selector and no jobs.
const std::string NotCheckedText = "Not checked";

// What found no room in the rows or the job table, told in a few lines
// however much it was: a catalog of 100,000 products must not print 100,000
// warnings into the log and the prompt.
class LeftOutNotes {
  public:
    void add(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            if (first_.size() < Named)
                first_.push_back(line);
            ++count_;
        }
    }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] std::vector<std::string> lines() const {
        std::vector<std::string> out = first_;
        if (count_ > first_.size())
            out.push_back("\u2026 and " + std::to_string(count_ - first_.size()) +
                          " more left out.");
        return out;
    }

  private:
    static constexpr std::size_t Named = 3;
    std::vector<std::string> first_;
    std::size_t count_ = 0;
};

} // namespace

server::ScanOptions ConnectSequence::scanOptions() const {
    const model::Switches& switches = state_.switches;
    return {switches.InstallAIOnly, switches.UsePL3,      switches.InstallVST32,
            switches.InstallVST64,  switches.InstallAAX,  switches.CreateOffline,
            state_.OfflineMode,     switches.InstallBetas};
}

void ConnectSequence::askForManifests(const server::IniText& catalog, base::CancelToken cancel,
                                      Manifests& manifests) {
    const server::ScanOptions options = scanOptions();
    const std::vector<std::string>& sections = catalog.sections();
    std::vector<std::string> urls;
    manifests.manifestOf.assign(sections.size(), -1);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::optional<std::string> id =
            server::ManifestOf(catalog, static_cast<int>(i), sections[i], options);
        if (!id)
            continue;
        manifests.manifestOf[i] = static_cast<int>(urls.size());
        urls.push_back(server::ServerCommandUrl(settings_.ServerBaseUrl, state_.EID,
                                                server::ServerCom::Manifest, {{"MID", *id}}));
    }
    manifests.requests.emplace(requests_, urls, cancel);
}

base::Task<ConnectSequence::StepsEnd> ConnectSequence::scanProducts(base::CancelToken cancel,
                                                                    server::IniText locations,
                                                                    std::string catalogText,
                                                                    Manifests& manifests) {
    using Kind = StepsEnd::Kind;
    const bool packaging = state_.switches.CreateOffline;
    const bool offline = state_.OfflineMode;
    const server::IniText catalog(catalogText);
    server::ScanContext context;
    context.options = scanOptions();
    context.ServerMode = kept_.ServerMode;
    context.LocationStatus = kept_.LocationStatus;
    context.locations = locations;
    context.address = {settings_.ServerBaseUrl, state_.EID, settings_.MirrorHostWords};
    context.installedVersion = [&](const std::string& package) -> std::int64_t {
        return install::RecordedVersion(installerIni_, package, packaging);
    };
    context.status = [&](const std::string& text) { status_.SetStatus(text); };

    // Online, the manifests were asked for the moment the catalog came; they
    // are asked for here only if that did not happen.
    const std::vector<std::string>& sections = catalog.sections();
    if (!offline && !manifests.requests)
        askForManifests(catalog, cancel, manifests);
    std::vector<int> manifestOf = manifests.manifestOf;
    manifestOf.resize(sections.size(), -1); // offline: none asked for

    // Rows of an earlier Connect give way to the new ones.
    view_.removeProductRows();
    for (server::RowModel& row : kept_.Products)
        row = server::RowModel{};
    kept_.missing.clear();
    server::ScanState scan;

    status_.SetStatus("Phase 13A");
    log_.WriteLog("Scanning products...");
    LeftOutNotes leftOut;
    for (size_t i = 0; i < sections.size(); ++i) {
        if (i >= kept_.Products.size()) {
            // Beyond the rows nothing is fetched or drawn: only counted.
            context.manifestText = {};
            leftOut.add(server::AddProductRow(context, catalog, static_cast<int>(i), sections[i],
                                              jobs_, scan)
                            .leftOut);
            continue;
        }
        const std::string shownSection = base::Shortened(sections[i]);
        std::optional<engine::TextAnswer> fetched;
        if (manifestOf[i] >= 0) {
            status_.SetStatus("Scanning " + std::to_string(i + 1) + " of " +
                              std::to_string(sections.size()) + "\u2026");
            fetched = co_await manifests.requests->answer(static_cast<std::size_t>(manifestOf[i]));
            if (cancel.cancelled())
                co_return StepsEnd::of(Kind::Cancelled);
        }
        // A product whose manifest did not come gets a row that says so and
        // no jobs; the others go on.
        const bool manifestMissing = fetched && !fetched->ok();
        base::Status saved;
        std::string savedAt; // the step a failed save happened at
        context.manifestText = [&](const std::string& id) -> std::string {
            // Manifest identifiers come from the server. Online any identifier
            // is asked for (the URL encodes it); as a file name of the offline
            // package only a plain name may reach the file system.
            const bool usableAsFileName = base::IsPlainName(id + ".dat");
            if (offline) {
                if (usableAsFileName)
                    return offlineFile(id + ".dat");
                log_.WriteLog("Ignoring manifest with an unusable name [" + base::Shortened(id) +
                              "]");
                return {};
            }
            if (manifestMissing || !fetched)
                return {};
            std::string text = fetched->value();
            if (packaging) {
                if (usableAsFileName) {
                    saved = saveOfflineFile(id + ".dat", text);
                    savedAt = status_.LastStatus();
                } else
                    log_.WriteLog("Manifest not saved for offline use, unusable name [" +
                                  base::Shortened(id) + "]");
            }
            return text;
        };
        status_.SetStatus("Scanning product " + shownSection);
        log_.WriteLog("Scanning " + shownSection + "...");
        server::RowModel row =
            server::AddProductRow(context, catalog, static_cast<int>(i), sections[i], jobs_, scan);
        if (!saved.ok())
            co_return StepsEnd::failed(saved.message(), false, savedAt);
        if (manifestMissing) {
            log_.WriteLog("Manifest of " + base::PrintableText(shownSection) +
                          " could not be fetched: " + fetched->message());
            kept_.missing.push_back(shownSection);
            row.hasSelector = false;
            row.items.clear();
            row.statusText = NotCheckedText;
            row.style = model::RowStyle::Pending;
        }
        leftOut.add(row.leftOut);
        if (row.hasRow) {
            row.toolTip = RowToolTip(jobs_, static_cast<int>(i));
            kept_.Products[i] = row;
            kept_.selectedItem[i] = 0;
            kept_.rowStyle[i] = row.style;
            view_.addProductRow(static_cast<int>(i), row);
        }
    }
    kept_.InstallSize = scan.InstallSize;
    updateInstallSize();

    log_.WriteLog("Scans completed.");

    status_.SetStatus("Phase 14A");
    log_.WriteLog("Updating package states.");
    const std::string verdict =
        ConnectVerdict(jobs_.CountPending(), kept_.InstallSize, kept_.missing.size(), offline);
    status_.SetStatus(verdict);
    worker_.setLastAction(verdict);
    for (const std::string& line : leftOut.lines())
        log_.WriteLog(line);
    log_.WriteLog("Connection tasks completed.");
    log_.WriteLog("");
    if (!leftOut.empty()) {
        std::string text = "Not everything in your account fits into this manager's list:";
        for (const std::string& line : leftOut.lines())
            text += "\n" + line;
        view_.ShowPrompt(PromptMode::Acknowledge, "WARNING", text, "OK", "");
    }
    co_return StepsEnd::of(Kind::Through);
}

} // namespace pelorin::app
