#pragma once

#include "app/Fwd.h"
#include "app/MainView.h"
#include "app/run/RunView.h"
#include "cli/CliArguments.h"
#include "server/ProductScan.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::cli {

class JsonEvents;
class ProgressPrinter;

// Text from the program, the server or a package made fit for the terminal:
// line breaks as "\n" without a run of blank lines or a trailing one; every
// whole occurrence of a secret (bounded on both sides by anything but an
// ASCII letter, a digit or "-", so the key "INSTALL" leaves "INSTALLATION"
// alone) shown as "[customer key]"; control characters escaped ("\x1B"),
// NUL included, so nothing is cut and the terminal acts on none of them.
[[nodiscard]] std::string TerminalText(std::string_view text,
                                       const std::vector<std::string>& secrets);

// The main window for a terminal. Messages and prompts go to the error
// stream, with their header; the products' news during a run go through the
// progress printer. Nobody is there to answer: an acknowledge prompt is
// printed and taken as read, and every question is answered with its second
// button (no, cancel), so an unattended run never agrees to anything it was
// not told to on its command line. The customer key is never printed.
class CliView final : public app::MainView, public app::RunView {
  public:
    CliView(std::FILE* messages, ProgressPrinter& printer);

    // What the key box holds, and the prefix that makes it the account's EID
    // (which request addresses carry).
    void setKey(std::string key, const std::string& eidPrefix = "");
    // The answer to the licence agreement (--accept-licence).
    void setAcceptLicence(bool accept) { acceptLicence_ = accept; }
    // The options that first use stores (the manager's).
    void setInstallOptions(app::InstallOptions& options) { options_ = &options; }

    // --json: messages and the products' news become events there.
    void setJson(JsonEvents* json) { json_ = json; }
    void setVerbosity(CliVerbosity verbosity) { verbosity_ = verbosity; }
    // The next question is answered with its first button (yes): the one
    // the command line was told to answer so (uninstall --yes).
    void agreeToNextQuestion() { agreeToNext_ = true; }
    // A question was asked since agreeToNextQuestion().
    [[nodiscard]] bool questionAsked() const { return questionAsked_; }

    // A message of our own, on the error stream.
    void message(const std::string& text);
    // The text as it reaches the terminal or a JSON event: the command
    // line's words, no secret, nothing the terminal acts on.
    [[nodiscard]] std::string forTerminal(std::string_view text) const;

    // What Connect and the run left behind.
    [[nodiscard]] bool ended() const { return ended_; }
    [[nodiscard]] bool connectStarted() const { return connectStarted_; }
    [[nodiscard]] const std::string& customer() const { return customer_; }
    [[nodiscard]] const std::map<int, server::RowModel>& rows() const { return rows_; }

    // MainView
    void showStatus(const std::string& text) override;
    void showStatusError(const std::string& text) override;
    void showCustomer(const std::string& text) override { customer_ = text; }
    int ShowPrompt(app::PromptMode mode, const std::string& header, const std::string& text,
                   const std::string& first, const std::string& second) override;
    void SetBusyCursor(bool) override {}
    void endProgram() override { ended_ = true; }
    std::string keyText() override { return key_; }
    bool openInstallOptions(bool changeMode) override;
    void prepareForConnect() override { connectStarted_ = true; }
    void removeProductRows() override { rows_.clear(); }
    void addProductRow(int index, const server::RowModel& row) override { rows_[index] = row; }
    void setRowStyle(int, model::RowStyle) override {}
    void selectRowItem(int, int) override {}
    void showControls(const app::ControlStates&) override {}
    void closeWindow() override {}
    void showBanner(const std::optional<std::string>&) override {}
    void showHomePicture(const std::string&) override {}
    void openWebPage(const std::string& address) override;

    // RunView
    void setCaptions(const app::RunCaptions&) override {}
    void blinkHint() override {}
    void showRowProgress(int row, const std::optional<std::string>& text, model::RowStyle) override;
    void lockRowSelectors() override {}
    void setProgressBar(std::optional<int>) override {}
    bool showLicence(const std::string& text) override;

  private:
    std::FILE* messages_;
    ProgressPrinter& printer_;
    app::InstallOptions* options_ = nullptr;
    std::string key_;
    std::vector<std::string> secrets_; // the key and the EID, never printed
    bool acceptLicence_ = false;
    JsonEvents* json_ = nullptr;
    CliVerbosity verbosity_ = CliVerbosity::Normal;
    bool agreeToNext_ = false;
    bool questionAsked_ = false;
    std::set<std::string> pagesShown_; // each web page is named once
    std::string shownStatus_;          // --verbose: the last status line printed

    bool ended_ = false;
    bool connectStarted_ = false;
    std::string customer_;
    std::string shownError_; // the last failing tick's status line, printed once
    std::map<int, server::RowModel> rows_;
    std::map<int, std::string> rowNews_; // what each row said last during the run
};

} // namespace pelorin::cli
