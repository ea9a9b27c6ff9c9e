#pragma once

namespace pelorin::cli {

// While one lives, the first SIGINT or SIGTERM only records the wish to stop,
// so the run can be cancelled the way the window's Cancel does it (the
// package in progress stays resumable, installer.ini stays whole). A second
// signal ends the program as usual.
class InterruptGuard final {
  public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    [[nodiscard]] static bool requested();
};

} // namespace pelorin::cli
