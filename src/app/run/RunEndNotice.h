#pragma once

#include "base/Fwd.h"

#include <cstdint>
#include <string>

namespace pelorin::app {

class DesktopNotifier;

// Tells the desktop how a long run ended when the user is not looking at the
// window: an installation of a large library takes long enough that users
// turn to other work meanwhile. A short run, or one whose end the user
// watches, gets no notification.
class RunEndNotice final {
  public:
    // Runs shorter than this end while the user is still watching.
    static constexpr std::int64_t LongRunMs = 30'000;

    // notifier: none where there is no desktop (the command line).
    RunEndNotice(const base::Clock& clock, DesktopNotifier* notifier);

    void runStarted();
    // endText: how the run ended, as the status line says it.
    void runEnded(const std::string& endText);

  private:
    const base::Clock& clock_;
    DesktopNotifier* notifier_;
    std::int64_t startedMs_ = -1; // none while no run has started
};

} // namespace pelorin::app
