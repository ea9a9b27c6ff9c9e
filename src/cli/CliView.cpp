#include "cli/CliView.h"

#include "app/InstallOptions.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"
#include "cli/CliWords.h"
#include "cli/JsonEvents.h"
#include "cli/ProgressLine.h"

#include <nlohmann/json.hpp>

namespace pelorin::cli {

namespace {

// Prompt texts are written for a dialog: CR LF line ends, runs of blank
// lines where pieces meet (each of the run's errors starts a line of its
// own), and sometimes a line break at the end.
std::string WithTerminalLines(std::string_view text) {
    std::string lines =
        base::ReplaceAll(base::ReplaceAll(std::string(text), "\r\n", "\n"), "\r", "\n");
    while (lines.find("\n\n\n") != std::string::npos)
        lines = base::ReplaceAll(lines, "\n\n\n", "\n\n");
    while (!lines.empty() && lines.back() == '\n')
        lines.pop_back();
    return lines;
}

// The characters a customer key is made of.
bool IsKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string WithoutSecret(const std::string& text, std::string_view secret) {
    if (secret.empty())
        return text;
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 1)) {
        const std::size_t end = at + secret.size();
        if (at < copied || (at > 0 && IsKeyCharacter(text[at - 1])) ||
            (end < text.size() && IsKeyCharacter(text[end])))
            continue;
        out.append(text, copied, at - copied).append("[customer key]");
        copied = end;
    }
    return out.append(text, copied);
}

} // namespace

std::string TerminalText(std::string_view text, const std::vector<std::string>& secrets) {
    std::string lines = WithTerminalLines(text);
    for (const std::string& secret : secrets)
        lines = WithoutSecret(lines, secret);
    return base::PrintableLines(lines);
}

CliView::CliView(std::FILE* messages, ProgressPrinter& printer)
    : messages_(messages), printer_(printer) {}

void CliView::setKey(std::string key, const std::string& eidPrefix) {
    key_ = std::move(key);
    // Server answers and error texts may carry request addresses, and those
    // carry the key as part of the EID. The longer one goes first.
    secrets_.clear();
    if (!key_.empty()) {
        if (!eidPrefix.empty())
            secrets_.push_back(eidPrefix + key_);
        secrets_.push_back(key_);
    }
}

std::string CliView::forTerminal(std::string_view text) const {
    return TerminalText(CliWords(std::string(text)), secrets_);
}

void CliView::message(const std::string& text) {
    if (json_ != nullptr) {
        json_->emit("message", {{"text", forTerminal(text)}});
        return;
    }
    printer_.clear();
    const std::string line = forTerminal(text) + "\n";
    std::fputs(line.c_str(), messages_);
    std::fflush(messages_);
}

void CliView::showStatus(const std::string& text) {
    shownError_.clear();
    if (verbosity_ != CliVerbosity::Verbose || text.empty() || text == shownStatus_)
        return;
    shownStatus_ = text;
    if (json_ != nullptr)
        json_->emit("status", {{"text", forTerminal(text)}});
    else
        printer_.line(forTerminal(text));
}

void CliView::showStatusError(const std::string& text) {
    // A tick that fails says so again on every tick: printed once.
    if (text != shownError_)
        message(text);
    shownError_ = text;
}

int CliView::ShowPrompt(app::PromptMode mode, const std::string& header, const std::string& text,
                        const std::string& first, const std::string& second) {
    if (mode == app::PromptMode::Confirmation && agreeToNext_) {
        agreeToNext_ = false;
        questionAsked_ = true;
        message(header + ": " + text + "\n(answered \"" + first + "\": --yes)");
        return 1;
    }
    if (mode == app::PromptMode::Confirmation) {
        message(header + ": " + text + "\n(answered \"" + second + "\": nobody is there to ask)");
        return 2;
    }
    message(header + ": " + text);
    return 1;
}

bool CliView::openInstallOptions(bool changeMode) {
    if (options_ == nullptr)
        return false;
    // First use: the choices as the dialog would offer them. The window's
    // Install Options changes them later; this run keeps to what is stored.
    const app::InstallOptionsForm form = options_->load();
    if (base::Status stored = options_->apply(form, changeMode, form.aiOnly); !stored.ok()) {
        message("ERROR: the install options could not be stored: " + stored.message());
        return false;
    }
    message("No install options stored yet: using the defaults (sound data included, no "
            "beta versions).");
    return true;
}

void CliView::showRowProgress(int row, const std::optional<std::string>& text, model::RowStyle) {
    if (!text || rowNews_[row] == *text)
        return;
    rowNews_[row] = *text;
    const auto found = rows_.find(row);
    const std::string name = found != rows_.end() ? found->second.name : "#" + std::to_string(row);
    if (json_ != nullptr)
        json_->emit("row", {{"product", forTerminal(name)}, {"text", forTerminal(*text)}});
    else if (verbosity_ != CliVerbosity::Quiet)
        printer_.line(forTerminal(name + ": " + *text));
}

// No browser is opened for a script: the address is named, once, and the
// run goes on (no prompt that a page could not be opened).
void CliView::openWebPage(const std::string& address) {
    if (!pagesShown_.insert(address).second)
        return;
    if (json_ != nullptr)
        json_->emit("release-notes", {{"url", forTerminal(address)}});
    else if (verbosity_ != CliVerbosity::Quiet)
        printer_.line("Release notes: " + forTerminal(address));
}

bool CliView::showLicence(const std::string&) {
    if (acceptLicence_)
        message("Licence agreement accepted (--accept-licence).");
    return acceptLicence_;
}

} // namespace pelorin::cli
