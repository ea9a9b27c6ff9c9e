#include "app/run/RunProgressDisplay.h"

#include "app/MainView.h"
#include "app/ProcessState.h"
#include "app/connect/ConnectSequence.h"
#include "app/run/RunView.h"
#include "engine/worker/TbxDLThread.h"

#include <cmath>

namespace pelorin::app {

std::string RowProgressText(bool installing, bool downloading, bool failed, bool pending,
                            bool skipped, bool completed, bool packaging) {
    if (installing && !packaging)
        return "Installing...";
    if (downloading)
        return "Downloading...";
    if (failed)
        return "Failed";
    if (pending)
        return "Pending";
    if (skipped)
        return "Skipped";
    if (completed || packaging)
        return "Completed";
    return {};
}

RunProgressDisplay::RunProgressDisplay(MainView& view, RunView& runView,
                                       engine::TbxDLThread& worker, const model::JobTable& jobs,
                                       const ProcessState& state, const ConnectSequence& connect)
    : view_(view), runView_(runView), worker_(worker), jobs_(jobs), state_(state),
      connect_(connect) {}

void RunProgressDisplay::showRows(TickMarker& marker) {
    const model::JobTable& jobs = jobs_;
    // While the run goes on its own table holds the codes; the window's
    // table gets them back with the run's result.
    const engine::WorkerProgress progress = worker_.progress();
    auto dStateOf = [&](std::size_t slot) -> model::DState {
        if (running_ && slot < progress.dStates.size())
            return progress.dStates[slot];
        return jobs[slot].dState;
    };
    const bool packaging = state_.switches.CreateOffline;
    const auto& rows = connect_.Products();
    for (int row = 0; row < server::ProductRowCount; ++row) {
        if (!rows[row].hasRow || !rows[row].hasSelector)
            continue;
        bool flags[6] =
            {}; // by dState: pending, downloading, completed, skipped, installing, failed
        bool any = false;
        for (std::size_t slot = 0; slot < model::JobTable::SlotCount; ++slot) {
            marker = {"Checking slot #", slot};
            const model::TbxDownload& job = jobs[slot];
            if (!job.InUse)
                continue;
            marker = {"Checking P-Index #", slot};
            if (job.ProductIndex != row)
                continue;
            marker = {"Checking state #", slot};
            if (job.iState != model::IState::isRun)
                continue;
            marker = {"Setting info #", slot};
            const model::DState d = dStateOf(slot);
            if (d >= model::DState::dsPending && d <= model::DState::dsFailed)
                flags[static_cast<int>(d)] = true;
            any = true;
        }
        if (!any)
            continue;
        auto flag = [&](model::DState d) { return flags[static_cast<int>(d)]; };
        const std::string text = RowProgressText(
            flag(model::DState::dsInstalling), flag(model::DState::dsDownloading),
            flag(model::DState::dsFailed), flag(model::DState::dsPending),
            flag(model::DState::dsSkipped), flag(model::DState::dsCompleted), packaging);
        const bool done = text == "Completed" || text == "Skipped";
        runView_.showRowProgress(row, text.empty() ? std::nullopt : std::optional(text),
                                 done ? model::RowStyle::Done : model::RowStyle::Pending);
    }
    // The bar measures what the run downloads, so that it reaches its end:
    // packages taken from the cache add nothing to it, and bytes an earlier
    // run left of a file count once.
    runView_.setProgressBar(engine::FigureRun(jobs, progress, runDownloadBytes_).percent());
}

engine::RunFigures RunProgressDisplay::figures() const {
    return engine::FigureRun(jobs_, worker_.progress(), runDownloadBytes_);
}

void RunProgressDisplay::showStatusLine() {
    const engine::WorkerProgress p = worker_.progress();
    // During a run the line also tells where the run stands as a whole; a
    // pause before a retry or a resume replaces the file's figures, which
    // are then those of the request before.
    const engine::RunFigures run =
        running_ ? engine::FigureRun(jobs_, p, runDownloadBytes_) : engine::RunFigures{};
    const std::string overall = run.text();
    std::string text;
    if (run.retryInSeconds > 0 || run.resumingFrom > 0) {
        text = overall;
    } else if (p.active && p.max != 0) {
        text = std::to_string(std::lround(p.completion)) + "% of " +
               std::to_string(std::llround(double(p.max) / 1000.0)) + "kB @" +
               std::to_string(p.speed) + "kB/s" + "   [" + p.name + "]";
    } else {
        text = p.lastAction;
    }
    if (!overall.empty() && text != overall)
        text = text.empty() ? overall : text + "   " + overall;
    if (!state_.StatusOverride.empty())
        text = state_.StatusOverride;
    // The window writes its label only when the text differs; the timer does
    // not touch LastStatus.
    view_.showStatus(text);
}

} // namespace pelorin::app
