#include "app/run/RunOutcome.h"

#include "app/MainView.h"
#include "base/TextUtil.h"
#include "install/elevated/ElevatedScript.h"
#include "model/JobTable.h"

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

std::string Packages(int n) {
    return std::to_string(n) + (n == 1 ? " package" : " packages");
}

} // namespace

std::string RunEndText(const model::JobTable& jobs, bool packaging, bool cancelled,
                       bool connectionLost) {
    if (connectionLost)
        return "The connection to the download servers was lost. What arrived is kept; the "
               "next run continues from there.";
    if (cancelled)
        return "Installation cancelled. What arrived is kept; Start Installation continues "
               "from there.";
    int completed = 0;
    int failed = 0;
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount && jobs[slot].InUse; ++slot) {
        const model::TbxDownload& job = jobs[slot];
        if (job.iState != model::IState::isRun)
            continue;
        const model::DState d = job.dState;
        if (d == model::DState::dsFailed)
            ++failed;
        // A packaged file is stored, not installed: its row reads Completed.
        else if (d == model::DState::dsCompleted || (packaging && d == model::DState::dsInstalling))
            ++completed;
    }
    if (failed > 0)
        return "Installation failed for " + Packages(failed) + "; see the prompt";
    return "Installation completed: " + Packages(completed);
}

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
