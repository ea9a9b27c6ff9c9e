/*
 * Turns the outcome of a finished run into one text and shows it. RunErrorsText joins the worker's
 * errors with those of the elevated step or of the installation records, and ShowRunErrors stays
 * silent when the result is empty.
 */
#include "app/run/RunOutcome.h"

#include "app/MainView.h"
#include "base/TextUtil.h"
#include "install/elevated/ElevatedScript.h"

namespace pelorin::app {

namespace {

// Expects at least one archive to be staged: with neither flag set it would name the application.
std::string NotPlacedText(const install::StagedArchives& staged) {
    if (staged.PluginArchiveStaged && staged.APSArchiveStaged)
        return "The plug-ins and the application were not installed.";
    return staged.PluginArchiveStaged ? "The plug-ins were not installed."
                                      : "The application was not installed.";
}

} // namespace

std::string RunErrorsText(const std::string& workerErrors, const base::Status& elevatedStep,
                          const install::StagedArchives& staged,
                          const std::vector<std::string>& notPlaced) {
    std::string errors = workerErrors;
    // A failed step hides the notPlaced list, as its one sentence already covers those packages.
    // With only plug-ins staged the entry reads "The plug-ins were not installed. Elevated step: "
    // and the step's message.
    if (!elevatedStep.ok())
        errors += "\r\n" + NotPlacedText(staged) + " Elevated step: " + elevatedStep.message();
    else
        for (const std::string& package : notPlaced) // placed, but the record could not be saved
            errors += "\r\nNot recorded as installed [" + package + "]";
    return errors;
}

void ShowRunErrors(MainView& view, const std::string& errors) {
    if (errors.empty())
        return;
    view.ShowPrompt(PromptMode::Acknowledge, "INSTALLATION ERRORS",
                    "The following errors were encountered during the installation:\r\n\r\n" +
                        errors +
                        "\r\n\r\nWe recommend you re-open this tool and try installing "
                        "again. If you still receive this error, please use " +
                        base::InQuotes("Email Tech Support") + " to request assistance.",
                    "OK", "");
}

} // namespace pelorin::app
