#include "app/run/RunOutcome.h"

#include "app/MainView.h"
#include "base/TextUtil.h"
#include "install/elevated/ElevatedScript.h"

#include <algorithm>

namespace pelorin::app {

namespace {

std::string NotPlacedText(const install::StagedArchives& staged) {
    std::vector<std::string> what;
    if (staged.PluginArchiveStaged)
        what.emplace_back("the plug-ins");
    if (staged.APSArchiveStaged)
        what.emplace_back("the application");
    if (!staged.AaxBundles.empty())
        what.emplace_back("the AAX plug-ins");
    std::string text;
    for (std::size_t i = 0; i < what.size(); ++i)
        text += (i == 0 ? "" : i + 1 == what.size() ? " and " : ", ") + what[i];
    if (!text.empty())
        text[0] = 'T';
    return text + " " + (what.size() == 1 && what[0] == "the application" ? "was" : "were") +
           " not installed.";
}

} // namespace

std::string RunErrorsText(const std::string& workerErrors, const base::Status& elevatedStep,
                          const install::StagedArchives& staged,
                          const std::vector<std::string>& notPlaced,
                          const std::vector<engine::StagedBundle>& bundlesLeft) {
    std::string errors = workerErrors;
    if (!elevatedStep.ok())
        errors += "\r\n" + NotPlacedText(staged) + " Elevated step: " + elevatedStep.message();
    for (const engine::StagedBundle& bundle : bundlesLeft)
        errors += "\r\n" + BundleLeftText(bundle);
    if (elevatedStep.ok())
        for (const std::string& package : notPlaced) {
            // Placed, but the record could not be saved; a bundle left where
            // it is has its own line.
            if (std::none_of(bundlesLeft.begin(), bundlesLeft.end(),
                             [&](const engine::StagedBundle& b) { return b.package == package; }))
                errors += "\r\nNot recorded as installed [" + package + "]";
        }
    return errors;
}

std::string BundleLeftText(const engine::StagedBundle& bundle) {
    return "[" + bundle.package + "] " + bundle.name +
           " is not installed in the AAX folder; it is in [" + bundle.source + "]";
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
