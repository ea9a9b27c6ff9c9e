#include "app/run/RunEndNotice.h"

#include "app/DesktopNotifier.h"
#include "base/Clock.h"

namespace pelorin::app {

RunEndNotice::RunEndNotice(const base::Clock& clock, DesktopNotifier* notifier)
    : clock_(clock), notifier_(notifier) {}

void RunEndNotice::runStarted() {
    startedMs_ = clock_.nowMs();
}

void RunEndNotice::runEnded(const std::string& endText) {
    const std::int64_t started = startedMs_;
    startedMs_ = -1;
    if (!notifier_ || started < 0 || clock_.nowMs() - started < LongRunMs)
        return;
    if (notifier_->windowActive())
        return;
    notifier_->notify("Pelorin Manager", endText);
}

} // namespace pelorin::app
