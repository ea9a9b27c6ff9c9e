#pragma once

#include "base/Result.h"
#include "engine/worker/RunResult.h"
#include "install/Fwd.h"
#include "model/Fwd.h"

#include <string>
#include <vector>

namespace pelorin::app {

class MainView;

// The errors of a run that has ended, as the user reads them: the worker's
// own, then either why the elevated step did not place the staged archives
// or the placed packages whose installation could not be recorded, and
// where the AAX bundles the step did not place are (bundlesLeft). Empty when
// the run went well.
[[nodiscard]] std::string RunErrorsText(const std::string& workerErrors,
                                        const base::Status& elevatedStep,
                                        const install::StagedArchives& staged,
                                        const std::vector<std::string>& notPlaced,
                                        const std::vector<engine::StagedBundle>& bundlesLeft = {});

// The line of an AAX bundle the elevated step did not place: where it is.
[[nodiscard]] std::string BundleLeftText(const engine::StagedBundle& bundle);

// How a run ended, in one sentence for the status line and the command
// line's last words: the line lost, cancelled, packages failed, or how many
// completed. jobs: as the run (and the elevated step after it) left them.
[[nodiscard]] std::string RunEndText(const model::JobTable& jobs, bool packaging, bool cancelled,
                                     bool connectionLost);

// The "INSTALLATION ERRORS" prompt for errors; none when there are none.
void ShowRunErrors(MainView& view, const std::string& errors);

} // namespace pelorin::app
