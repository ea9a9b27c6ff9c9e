#include "cli/CliView.h"

#include "app/InstallOptions.h"
#include "base/TextUtil.h"
#include "cli/ProgressLine.h"

namespace {

// Prompt texts are written for a dialog: CR LF line ends, runs of blank
// lines where pieces meet (each of the run's errors starts a line of its
// own), and sometimes a line break at the end.
std::string ForTerminal(const std::string& text) {
    std::string lines = ReplaceAll(ReplaceAll(text, "\r\n", "\n"), "\r", "\n");
    while (lines.find("\n\n\n") != std::string::npos)
        lines = ReplaceAll(lines, "\n\n\n", "\n\n");
    while (!lines.empty() && lines.back() == '\n')
        lines.pop_back();
    return lines;
}

} // namespace

CliView::CliView(std::FILE* messages, ProgressPrinter& printer)
    : messages_(messages), printer_(printer) {}

std::string CliView::withoutKey(std::string text) const {
    // Server answers and error texts may carry request addresses, and those
    // carry the key.
    if (!key_.empty())
        text = ReplaceAll(std::move(text), key_, "[customer key]");
    return text;
}

void CliView::message(const std::string& text) {
    printer_.clear();
    const std::string line = withoutKey(ForTerminal(text)) + "\n";
    std::fputs(line.c_str(), messages_);
    std::fflush(messages_);
}

void CliView::showStatus(const std::string& text) {
    // A tick that fails shows where on the status line, again on every tick.
    if (StartsWith(text, "ERROR @") && text != shownError_)
        message(text);
    shownError_ = StartsWith(text, "ERROR @") ? text : std::string();
}

int CliView::ShowPrompt(PromptMode mode, const std::string& header, const std::string& text,
                        const std::string& first, const std::string& second) {
    if (mode == PromptMode::Confirmation) {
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
    const InstallOptionsForm form = options_->load();
    if (Status stored = options_->apply(form, changeMode, form.aiOnly); !stored.ok()) {
        message("ERROR: the install options could not be stored: " + stored.message());
        return false;
    }
    message("No install options stored yet: using the defaults (sound data included, no "
            "beta versions).");
    return true;
}

void CliView::showRowProgress(int row, const std::optional<std::string>& text, RowStyle) {
    if (!text || rowNews_[row] == *text)
        return;
    rowNews_[row] = *text;
    const auto found = rows_.find(row);
    const std::string name = found != rows_.end() ? found->second.name : "#" + std::to_string(row);
    printer_.line(withoutKey(name + ": " + *text));
}

bool CliView::showLicence(const std::string&) {
    if (acceptLicence_)
        message("Licence agreement accepted (--accept-licence).");
    return acceptLicence_;
}
