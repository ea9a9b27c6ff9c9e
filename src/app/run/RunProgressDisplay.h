#pragma once

#include "engine/Fwd.h"
#include "engine/worker/RunFigures.h"
#include "model/Fwd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::app {

class ConnectSequence;
class MainView;
class RunView;
struct ProcessState;

// The step a failing timer tick was at ("Checking slot #12"). Kept as its
// parts: the tick passes thousands of steps and names one only when it fails.
struct TickMarker {
    const char* step = "";
    std::optional<std::size_t> slot;
    [[nodiscard]] std::string text() const {
        return slot ? step + std::to_string(*slot) : std::string(step);
    }
};

// The text of a product row during a run, from the progress codes of its
// jobs that take part (precedence: installing, downloading, failed, pending,
// skipped, completed); empty when none applies and the text stays.
[[nodiscard]] std::string RowProgressText(bool installing, bool downloading, bool failed,
                                          bool pending, bool skipped, bool completed,
                                          bool packaging);

// What the timer shows of a run in progress: each product row's state, the
// progress bar and the status line with the file's and the run's figures.
class RunProgressDisplay final {
  public:
    // jobs: the window's job table, as handed to the run; the run's own
    // codes come with the worker's figures.
    RunProgressDisplay(MainView& view, RunView& runView, engine::TbxDLThread& worker,
                       const model::JobTable& jobs, const ProcessState& state,
                       const ConnectSequence& connect);

    // A run starts that downloads this many bytes: the progress bar's whole.
    void startRun(std::int64_t downloadBytes) {
        runDownloadBytes_ = downloadBytes;
        running_ = true;
    }
    // The run's result is back in the window's job table.
    void runEnded() { running_ = false; }

    // The rows and the progress bar; marker follows the step, for a tick
    // that fails.
    void showRows(TickMarker& marker);
    void showStatusLine();

    // Where the run in progress stands as a whole.
    [[nodiscard]] engine::RunFigures figures() const;

  private:
    MainView& view_;
    RunView& runView_;
    engine::TbxDLThread& worker_;
    const model::JobTable& jobs_;
    const ProcessState& state_;
    const ConnectSequence& connect_;
    // What the run in progress downloads: the selected packages that are
    // not taken from the cache, by their declared sizes.
    std::int64_t runDownloadBytes_ = 0;
    bool running_ = false; // a run's figures come from the worker
};

} // namespace pelorin::app
