#include "cli/CliSession.h"

#include "app/Manager.h"
#include "app/connect/RowSummary.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"
#include "cli/CliView.h"
#include "cli/InterruptGuard.h"
#include "cli/JsonEvents.h"
#include "cli/LibraryCommand.h"
#include "cli/ProgressLine.h"
#include "cli/UnfinishedJobs.h"
#include "install/run/InstallRecord.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace pelorin::cli {

namespace {

// The window's Timer1.
constexpr std::chrono::milliseconds TickInterval(200);

using app::Megabytes;
using app::PackagesOf;

// What a row proposes: the selector's first item, which Connect applied, or
// the text shown in its place.
std::string ProposalOf(const server::RowModel& row) {
    return row.hasSelector && !row.items.empty()
               ? std::string(model::RowActionText(row.items.front()))
               : row.statusText;
}

// Upper-case letters, digits and dashes, with a dash and a digit: the
// shape of a customer key, which no product name has.
bool LooksLikeKey(const std::string& word) {
    return word.find('-') != std::string::npos &&
           std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::all_of(word.begin(), word.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
           });
}

const char* StateName(model::DState state) {
    switch (state) {
    case model::DState::dsPending:
        return "pending";
    case model::DState::dsDownloading:
        return "downloading";
    case model::DState::dsCompleted:
        return "completed";
    case model::DState::dsSkipped:
        return "skipped";
    case model::DState::dsInstalling:
        return "installing";
    case model::DState::dsFailed:
        return "failed";
    }
    return "unknown";
}

} // namespace

CliSession::CliSession(app::Manager& manager, CliView& view, ProgressPrinter& printer)
    : manager_(manager), view_(view), printer_(printer) {}

int CliSession::run(const CliArguments& args) {
    verbosity_ = args.verbosity;
    command_ = args.command;
    const int status = command(args);
    report(status);
    return status;
}

int CliSession::command(const CliArguments& args) {
    // A start-up that ends the program (no Internet and no offline package,
    // a broken system link) has said why through a prompt.
    bool created = false;
    manager_.create([&created](bool done) { created = done; });
    manager_.settle();
    if (!created) {
        outcome_ = "refused";
        return ExitRefused;
    }
    int status = ExitOk;
    if (args.library)
        status = MoveLibrary(manager_.options().libraryMove(), *args.library, printer_);
    if (status == ExitOk && args.command != CliCommand::Library)
        status = args.command == CliCommand::Uninstall ? uninstall() : afterStartup(args);
    // The window skips its close sequence when the program was ended.
    if (!view_.ended())
        manager_.closed();
    return status;
}

int CliSession::afterStartup(const CliArguments& args) {
    if (std::optional<int> refused = checkServer())
        return *refused;
    const std::string key = customerKey(args);
    if (key.empty()) {
        view_.message("No customer key: give it with --key KEY or in the environment variable "
                      "PELORIN_CUSTOMER_KEY.");
        return ExitRefused;
    }
    view_.setKey(key, manager_.settings().EidPrefix);
    view_.setAcceptLicence(args.acceptLicence);
    if (std::optional<int> failed = connect())
        return *failed;
    if (args.command == CliCommand::List)
        printList();
    else
        printRows();
    say(manager_.LastStatus());
    if (args.command == CliCommand::Repair) {
        if (std::optional<int> refused = chooseRepair(args.products))
            return *refused;
    } else if (args.command == CliCommand::Install) {
        if (std::optional<int> refused = chooseProducts(args.products))
            return *refused;
    } else {
        outcome_ = "connected";
        return ExitOk;
    }
    return install(args.acceptLicence);
}

// Nobody is asked: the command line said yes. The manager refuses while
// nothing is installed, and then asks nothing.
int CliSession::uninstall() {
    view_.agreeToNextQuestion();
    manager_.bUninstallClick();
    manager_.settle();
    if (!view_.questionAsked()) {
        say("Nothing to uninstall: the manager has installed nothing here.");
        outcome_ = "nothing-to-do";
        return ExitOk;
    }
    outcome_ = "uninstalled";
    return ExitOk;
}

void CliSession::say(const std::string& text) {
    if (text.empty())
        return;
    if (json_ != nullptr)
        json_->emit("status", {{"text", view_.forTerminal(text)}});
    else if (verbosity_ != CliVerbosity::Quiet)
        printer_.line(view_.forTerminal(text));
}

void CliSession::report(int status) {
    if (json_ == nullptr)
        return;
    nlohmann::json members{{"command", CommandName(command_)},
                           {"exitStatus", status},
                           {"outcome", !outcome_.empty()       ? outcome_
                                       : status == ExitRefused ? std::string("refused")
                                                               : std::string("failed")}};
    nlohmann::json packages = nlohmann::json::array();
    if (command_ == CliCommand::Install || command_ == CliCommand::Repair) {
        const model::JobTable& jobs = manager_.jobs();
        for (std::size_t slot = 0; slot < model::JobTable::SlotCount && jobs[slot].InUse; ++slot)
            if (jobs[slot].iState == model::IState::isRun)
                packages.push_back({{"product", view_.forTerminal(jobs[slot].ProductName)},
                                    {"package", view_.forTerminal(jobs[slot].dName)},
                                    {"state", StateName(jobs[slot].dState)}});
        members["packages"] = packages;
    }
    nlohmann::json missing = nlohmann::json::array();
    for (const std::string& product : manager_.connection().missingProducts())
        missing.push_back(view_.forTerminal(product));
    members["notChecked"] = missing;
    json_->emit("report", members);
}

// The window's "shown" checks are made for a person: the server's notice, an
// offer to replace the manager (declining it ends the program), the banner
// and the notices. Unattended, only the server's status decides; a newer
// manager is mentioned and left for the window to install.
std::optional<int> CliSession::checkServer() {
    if (manager_.state().OfflineMode) {
        // Offline the window's sequence checks nothing online; it switches
        // packaging mode off, which must happen here too.
        view_.message("No Internet connection: working from the offline package.");
        bool goOn = false;
        manager_.shown([&goOn](bool done) { goOn = done; });
        manager_.settle();
        if (!goOn)
            return ExitRefused;
        return std::nullopt;
    }
    const std::string& status = manager_.startup().ServerStatus();
    if (status != "OK") {
        view_.message("SERVER STATUS: " + status);
        return ExitRefused;
    }
    const std::string& offered = manager_.startup().CurVersion();
    if (app::UpdateOffered(app::ManagerVersion, offered))
        view_.message("A new version of the manager is available (" + offered +
                      "); start the window (pelorin-manager) to install it. This run goes on "
                      "with version " +
                      app::ManagerVersion + ".");
    return std::nullopt;
}

std::string CliSession::customerKey(const CliArguments& args) {
    const app::StartupDisplay& display = manager_.display();
    if (!display.keyBoxEnabled) {
        // The offline package's own key, as in the window, whose key box is
        // then locked.
        if (args.key)
            view_.message("Offline: the key of the offline package is used, not --key.");
        return display.keyBoxText;
    }
    if (args.key)
        return base::Trim(*args.key);
    if (const char* fromEnvironment = std::getenv("PELORIN_CUSTOMER_KEY"))
        if (std::string key = base::Trim(fromEnvironment); !key.empty())
            return key;
    return display.keyBoxText; // the remembered key
}

std::optional<int> CliSession::connect() {
    {
        // Ctrl-C while Connect runs cancels it; what was there before stays.
        InterruptGuard interrupt;
        manager_.bConnectClick();
        manager_.settle([] { return InterruptGuard::requested(); });
        if (InterruptGuard::requested()) {
            view_.message("Connect cancelled.");
            return ExitFailed;
        }
    }
    if (view_.ended())
        return ExitRefused; // no mirror answered; the prompt said so
    if (!view_.connectStarted())
        return ExitFailed; // options not stored; said above
    const app::ConnectOutcome outcome = manager_.lastConnect();
    if (outcome == app::ConnectOutcome::Failed)
        return ExitFailed; // prompted
    if (outcome == app::ConnectOutcome::LoginFailed) {
        // A login that could not be asked leaves its reason on the customer
        // line only.
        view_.message(view_.customer());
        return ExitFailed;
    }
    if (outcome != app::ConnectOutcome::Connected) {
        // A refused login: the customer line holds the server's answer.
        view_.message(view_.customer().empty() ? std::string("The login failed.")
                                               : view_.customer());
        return ExitRefused;
    }
    if (json_ != nullptr)
        json_->emit("customer", {{"text", view_.forTerminal(view_.customer())}});
    else if (verbosity_ != CliVerbosity::Quiet)
        view_.message(view_.customer());
    return std::nullopt;
}

// --json: one event per product, with its packages, whatever the command.
void CliSession::printRows() {
    const model::JobTable& jobs = manager_.jobs();
    const bool packaging = manager_.state().switches.CreateOffline;
    if (json_ != nullptr) {
        for (const auto& [index, row] : view_.rows()) {
            nlohmann::json packages = nlohmann::json::array();
            std::int64_t kilobytes = 0;
            for (const model::TbxDownload* job : PackagesOf(jobs, index)) {
                const int installed =
                    install::RecordedVersion(manager_.installerIni(), job->dName, packaging);
                packages.push_back({{"name", view_.forTerminal(job->dName)},
                                    {"installedVersion",
                                     installed < 0 ? nlohmann::json() : nlohmann::json(installed)},
                                    {"offeredVersion", job->Version},
                                    {"sizeBytes", job->Size * 1000}});
                kilobytes += job->Size;
            }
            json_->emit("product", {{"name", view_.forTerminal(row.name)},
                                    {"action", view_.forTerminal(ProposalOf(row))},
                                    {"sizeBytes", kilobytes * 1000},
                                    {"packages", packages}});
        }
        return;
    }
    if (verbosity_ == CliVerbosity::Quiet)
        return;
    std::size_t width = 0;
    for (const auto& [index, row] : view_.rows())
        width = std::max(width, row.name.size());
    for (const auto& [index, row] : view_.rows()) {
        printer_.line(row.name + std::string(width - row.name.size() + 2, ' ') + ProposalOf(row));
        if (verbosity_ == CliVerbosity::Verbose)
            printPackages(index);
    }
}

// One line per product with its proposal and download size, and under it
// one per package: the version installed, the version offered, the size.
void CliSession::printList() {
    if (json_ != nullptr || verbosity_ == CliVerbosity::Quiet) {
        printRows();
        return;
    }
    std::size_t width = 0;
    for (const auto& [index, row] : view_.rows())
        width = std::max(width, row.name.size());
    for (const auto& [index, row] : view_.rows()) {
        const std::vector<const model::TbxDownload*> packages = PackagesOf(manager_.jobs(), index);
        std::int64_t kilobytes = 0;
        for (const model::TbxDownload* job : packages)
            kilobytes += job->Size;
        const std::string action = ProposalOf(row);
        // A product with nothing to download (not offered yet) has no size.
        std::string line = row.name + std::string(width - row.name.size() + 2, ' ') + action;
        if (!packages.empty())
            line += std::string(action.size() < 12 ? 12 - action.size() : 1, ' ') +
                    Megabytes(kilobytes);
        printer_.line(line);
        printPackages(index);
    }
}

void CliSession::printPackages(int row) {
    const bool packaging = manager_.state().switches.CreateOffline;
    const std::vector<const model::TbxDownload*> packages = PackagesOf(manager_.jobs(), row);
    std::size_t width = 0;
    for (const model::TbxDownload* job : packages)
        width = std::max(width, job->dName.size());
    for (const model::TbxDownload* job : packages) {
        const int installed =
            install::RecordedVersion(manager_.installerIni(), job->dName, packaging);
        printer_.line("  " + job->dName + std::string(width - job->dName.size() + 2, ' ') +
                      "installed " + (installed < 0 ? "-" : std::to_string(installed)) +
                      "  offered " + std::to_string(job->Version) + "  " + Megabytes(job->Size));
    }
}

std::optional<int> CliSession::findProducts(const std::vector<std::string>& products) {
    for (const std::string& product : products)
        if (std::none_of(view_.rows().begin(), view_.rows().end(),
                         [&](const auto& row) { return row.second.name == product; })) {
            // A customer key put where a product goes is not repeated.
            view_.message(LooksLikeKey(product)
                              ? std::string("No product by that name (not repeated here: it "
                                            "looks like a customer key).")
                              : "No product named " + base::PrintableText(product) + ".");
            outcome_ = "refused";
            return ExitRefused;
        }
    return std::nullopt;
}

std::optional<int> CliSession::chooseProducts(const std::vector<std::string>& products) {
    if (products.empty())
        return std::nullopt; // everything proposed
    if (std::optional<int> refused = findProducts(products))
        return refused;
    // Copied: a changed action redraws the row.
    const std::map<int, server::RowModel> rows = view_.rows();
    for (const auto& [index, row] : rows) {
        if (!row.hasSelector ||
            std::find(products.begin(), products.end(), row.name) != products.end())
            continue;
        const auto skip = std::find(row.items.begin(), row.items.end(), model::RowAction::Skip);
        if (skip != row.items.end())
            manager_.RowActionChanged(index, static_cast<int>(skip - row.items.begin()));
    }
    manager_.settle();
    return std::nullopt;
}

std::optional<int> CliSession::chooseRepair(const std::vector<std::string>& products) {
    if (std::optional<int> refused = findProducts(products))
        return refused;
    // Copied: a changed action redraws the row.
    const std::map<int, server::RowModel> rows = view_.rows();
    for (const auto& [index, row] : rows) {
        if (!row.hasSelector)
            continue;
        const bool wanted = products.empty() ||
                            std::find(products.begin(), products.end(), row.name) != products.end();
        auto item = std::find(row.items.begin(), row.items.end(),
                              wanted ? model::RowAction::Repair : model::RowAction::Skip);
        // A product that is not installed (or not wholly) is not repaired
        // into being: it stays out of the run.
        if (item == row.items.end()) {
            if (wanted && !products.empty())
                view_.message(base::PrintableText(row.name) +
                              " is not installed: nothing to repair.");
            item = std::find(row.items.begin(), row.items.end(), model::RowAction::Skip);
        }
        if (item != row.items.end())
            manager_.RowActionChanged(index, static_cast<int>(item - row.items.begin()));
    }
    manager_.settle();
    return std::nullopt;
}

// Products whose manifest could not be fetched were not even looked at: a
// run without them is no complete installation. False when there were any.
bool CliSession::reportMissingProducts() {
    const std::vector<std::string>& missing = manager_.connection().missingProducts();
    for (const std::string& product : missing)
        view_.message("Not checked: " + base::PrintableText(product) +
                      ": its manifest could not be fetched");
    return missing.empty();
}

int CliSession::install(bool acceptLicence) {
    if (!manager_.jobs().HasRunnableJob()) {
        say("Nothing to install.");
        outcome_ = "nothing-to-do";
        return reportMissingProducts() ? ExitOk : ExitFailed;
    }
    if (!manager_.installerIni().readBool("General", "LicenseAgreed", false) && !acceptLicence) {
        explainLicence();
        outcome_ = "refused";
        return ExitRefused;
    }
    InterruptGuard interrupt;
    manager_.bInstallClick();
    manager_.settle();
    if (!manager_.installStarted()) {
        // The prompt above said why (the data folder, the disk space, the licence).
        view_.message("The installation did not start.");
        return ExitFailed;
    }
    return driveRun();
}

void CliSession::explainLicence() {
    if (manager_.state().OfflineMode) {
        view_.message("Installing needs your agreement to the licence below. Read it, then run "
                      "again with --accept-licence.\n\n" +
                      app::RunDriver::BuiltInLicence());
        return;
    }
    view_.message("Installing needs your agreement to the licence agreement at " +
                  manager_.settings().StaticContentUrl + "pl4license.rtf" +
                  "\nRead it, then run again with --accept-licence.");
}

int CliSession::driveRun() {
    bool cancelled = false;
    for (;;) {
        // The run's result comes back through the manager's loop.
        manager_.settleFor(TickInterval, [this] { return !manager_.runDriver().running(); });
        if (InterruptGuard::requested() && !cancelled) {
            cancelled = true;
            view_.message("Cancelling the installation...");
            manager_.bCancelClick();
        }
        // Before the tick, whose row news are about the packages announced.
        announcePackages();
        manager_.onTimerTick();
        if (!manager_.runDriver().running()) {
            announcePackages(); // those the run passed since the last look
            break;              // the run's result was handled
        }
        showDownload();
    }
    printer_.finish();
    return runOutcome(cancelled);
}

// One line as each package starts, also those the run passed between two
// ticks (packages taken from the cache go quickly): a log of the output
// shows every package of the run.
void CliSession::announcePackages() {
    const engine::RunFigures run = manager_.runDriver().figures();
    if (run.package <= announced_)
        return;
    const model::JobTable& jobs = manager_.jobs();
    int position = 0;
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount && jobs[slot].InUse; ++slot) {
        const model::TbxDownload& job = jobs[slot];
        if (job.iState != model::IState::isRun)
            continue;
        ++position;
        if (position <= announced_)
            continue;
        if (position > run.package)
            break;
        if (json_ != nullptr) {
            json_->emit("package", {{"position", position},
                                    {"of", run.packages},
                                    {"product", view_.forTerminal(job.ProductName)},
                                    {"package", view_.forTerminal(job.dName)}});
            continue;
        }
        if (verbosity_ == CliVerbosity::Quiet)
            continue;
        // The finished package's last progress line stays.
        printer_.finish();
        printer_.line("Package " + std::to_string(position) + " of " +
                      std::to_string(run.packages) + ": " + job.ProductName + " [" + job.dName +
                      "]");
    }
    announced_ = run.package;
}

void CliSession::showDownload() {
    if (verbosity_ == CliVerbosity::Quiet && json_ == nullptr)
        return;
    const engine::RunFigures run = manager_.runDriver().figures();
    // Connect's names; the run never writes them.
    const std::string package = run.packageName;
    if (json_ != nullptr) {
        const engine::WorkerProgress progress = manager_.worker().progress();
        if (!progress.active || progress.max == 0)
            return;
        // One event per whole percent: a script's log stays short.
        const int percent =
            static_cast<int>(std::clamp(static_cast<double>(progress.completion), 0.0, 100.0));
        const std::string figures = package + "\n" + std::to_string(percent);
        if (figures == lastProgress_)
            return;
        lastProgress_ = figures;
        json_->emit("progress", {{"package", view_.forTerminal(package)},
                                 {"percent", percent},
                                 {"totalBytes", progress.max},
                                 {"speedKBps", progress.speed},
                                 {"runPercent", run.totalBytes > 0 ? nlohmann::json(run.percent())
                                                                   : nlohmann::json()}});
        return;
    }
    if (run.retryInSeconds > 0 || run.resumingFrom > 0) {
        printer_.progress(package, run.text());
        return;
    }
    const engine::WorkerProgress progress = manager_.worker().progress();
    if (!progress.active || progress.max == 0)
        return;
    DownloadSample sample;
    sample.name = progress.name;
    sample.totalBytes = progress.max;
    sample.percent = progress.completion;
    sample.speedKBps = progress.speed;
    const std::optional<int> runPercent =
        run.totalBytes > 0 ? std::optional(run.percent()) : std::nullopt;
    printer_.progress(package, FormatProgressLine(sample, runPercent));
}

// Success means every package the run took on ended installed: offline, a
// package missing from the cache stays Pending without any error, and only
// the job table tells.
int CliSession::runOutcome(bool cancelled) {
    const bool packaging = manager_.state().switches.CreateOffline;
    const std::vector<UnfinishedJob> unfinished = UnfinishedJobs(manager_.jobs(), packaging);
    for (const UnfinishedJob& job : unfinished)
        view_.message(UnfinishedLine(job, packaging));
    // The INSTALLATION ERRORS prompt above names the errors, also why the
    // elevated step failed.
    bool complete = unfinished.empty() && manager_.runDriver().errors().empty() &&
                    manager_.runDriver().elevatedStep().ok();
    if (!reportMissingProducts())
        complete = false;
    // The window's status line says the same at the end of a run.
    say(manager_.runDriver().endText());
    if (cancelled)
        complete = false;
    if (!complete) {
        outcome_ = cancelled ? "cancelled" : "failed";
        return ExitFailed;
    }
    say("Installation complete.");
    outcome_ = "completed";
    return ExitOk;
}

} // namespace pelorin::cli
