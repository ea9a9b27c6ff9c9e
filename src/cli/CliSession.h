#pragma once

#include "app/Fwd.h"
#include "cli/CliArguments.h"

#include <optional>
#include <string>

namespace pelorin::cli {

class CliView;
class JsonEvents;
class ProgressPrinter;

// Exit statuses of pelorin-cli.
inline constexpr int ExitOk = 0;      // everything installed, or nothing to do
inline constexpr int ExitFailed = 1;  // Connect failed, the run did not start, or a package
                                      // it took on did not end installed
inline constexpr int ExitRefused = 2; // bad usage, refused key, no server, licence not agreed

// One command against a manager whose views are the terminal's: the start-up,
// Connect, and for install the run, driven by the 200 ms tick the window's
// timer gives it.
class CliSession final {
  public:
    CliSession(app::Manager& manager, CliView& view, ProgressPrinter& printer);

    // --json: what the command tells becomes events there, and it ends with
    // the report.
    void setJson(JsonEvents* json) { json_ = json; }

    // Runs the command from the start-up on and returns the exit status.
    [[nodiscard]] int run(const CliArguments& args);

  private:
    [[nodiscard]] int command(const CliArguments& args);
    [[nodiscard]] int uninstall();
    // An informative line: left out by --quiet, an event with --json.
    void say(const std::string& text);
    void printList();
    void printPackages(int row);
    // Keeps the proposal of the named rows and sets SKIP on the others; a
    // status when a named product has no row.
    [[nodiscard]] std::optional<int> chooseProducts(const std::vector<std::string>& products);
    [[nodiscard]] std::optional<int> findProducts(const std::vector<std::string>& products);
    void report(int status);
    [[nodiscard]] int afterStartup(const CliArguments& args);
    [[nodiscard]] std::optional<int> checkServer();
    [[nodiscard]] std::string customerKey(const CliArguments& args);
    [[nodiscard]] std::optional<int> connect();
    void printRows();
    // Sets REPAIR on the named rows (all when none are named) and SKIP on
    // the others; a status when a named product has no row.
    [[nodiscard]] std::optional<int> chooseRepair(const std::vector<std::string>& products);
    [[nodiscard]] int install(bool acceptLicence);
    void explainLicence();
    [[nodiscard]] int driveRun();
    void showDownload();
    void announcePackages();
    [[nodiscard]] int runOutcome(bool cancelled);
    [[nodiscard]] bool reportMissingProducts();

    app::Manager& manager_;
    CliView& view_;
    ProgressPrinter& printer_;
    int announced_ = 0; // packages of the run whose start has been printed
    JsonEvents* json_ = nullptr;
    CliVerbosity verbosity_ = CliVerbosity::Normal;
    CliCommand command_ = CliCommand::Connect;
    std::string outcome_;      // the report's word for how the command ended
    std::string lastProgress_; // --json: the last progress event's figures
};

} // namespace pelorin::cli
