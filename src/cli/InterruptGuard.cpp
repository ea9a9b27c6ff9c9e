/*
 * Turns SIGINT and SIGTERM into a flag to be polled: the constructor installs the handler, and the
 * destructor sets the default action, not whatever handler was there before.
 */
#include "cli/InterruptGuard.h"

#include <atomic>
#include <csignal>

namespace pelorin::cli {

namespace {

std::atomic<bool> stopWanted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnStopSignal(int) {
    stopWanted.store(true);
}

void Handle(int signal, bool ours) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (ours) {
        action.sa_handler = OnStopSignal;
        action.sa_flags = SA_RESETHAND; // the second signal is not caught
    } else {
        action.sa_handler = SIG_DFL;
    }
    sigaction(signal, &action, nullptr);
}

} // namespace

InterruptGuard::InterruptGuard() {
    // Cleared before the handlers go in: an earlier guard's request is forgotten, but one arriving
    // during construction is kept.
    stopWanted.store(false);
    Handle(SIGINT, true);
    Handle(SIGTERM, true);
}

InterruptGuard::~InterruptGuard() {
    Handle(SIGINT, false);
    Handle(SIGTERM, false);
}

bool InterruptGuard::requested() {
    return stopWanted.load();
}

} // namespace pelorin::cli
