#pragma once

#include <chrono>
#include <cstdint>

namespace pelorin::base {

// Monotonic clock in milliseconds; never jumps with the wall clock.
inline std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The time source of whatever measures elapsed time (download speed, run
// durations). Tests hand in their own to make time pass without waiting.
class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::int64_t nowMs() const = 0;
};

class SteadyClock final : public Clock {
  public:
    [[nodiscard]] std::int64_t nowMs() const override { return NowMs(); }
};

// The process's one steady clock, for owners that are not handed another.
[[nodiscard]] Clock& SystemClock();

// The pause the environment variable name asks for, in milliseconds, so
// that tools/kill-run.sh can kill a run at a step it holds; zero when the
// variable is not set or names no positive number.
[[nodiscard]] std::chrono::milliseconds PauseFromEnvironment(const char* name);

} // namespace pelorin::base
