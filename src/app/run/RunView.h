#pragma once

#include "model/JobTable.h"

#include <optional>
#include <string>

namespace pelorin::app {

// The captions the timer keeps current on every tick.
struct RunCaptions {
    std::string install; // "Start Installation", or "Start Packaging"
    std::string connect; // "Connect", or "Load Install" offline
    std::string hint;    // the hint line under the header
    bool keyMasked = false;
};

// What the run driver needs from the main window besides the MainView: the
// captions, the rows' progress, the progress bar and the licence agreement.
// Main thread only.
class RunView {
  public:
    virtual ~RunView() = default;

    virtual void setCaptions(const RunCaptions& captions) = 0;
    // The hint line's colour alternates between black and red while visible.
    virtual void blinkHint() = 0;
    // A row during a run: its selector gives way to the info label, which
    // shows text (unchanged when empty), and the row takes the style.
    virtual void showRowProgress(int row, const std::optional<std::string>& text,
                                 model::RowStyle style) = 0;
    // A run has started: every row's action selector gives way to its info
    // label, also on rows without a job in the run. A choice made there
    // would change the jobs of a run that is already going.
    virtual void lockRowSelectors() = 0;
    // The progress bar at percent, or hidden.
    virtual void setProgressBar(std::optional<int> percent) = 0;
    // The licence agreement dialog with the given text (empty: its built-in
    // text); true when the user agreed.
    virtual bool showLicence(const std::string& text) = 0;
};

} // namespace pelorin::app
