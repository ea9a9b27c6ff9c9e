#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pelorin::engine {

// A cap on the bytes a second that several transfers receive together: each
// transfer's write callback takes its block from here and waits as long as
// the cap asks. A virtual clock runs ahead by each block's share of a second;
// blocks wait until it is no further ahead than a quarter of a second, so the
// average stays at the cap and a burst at the start is at most a quarter of
// a second's worth. (libcurl's own per-handle cap lets bursts of many reads
// through and forgets them every few seconds: small packages came at over
// twice the cap.) Thread-safe.
class RateLimiter final {
  public:
    // 0: no cap; take() returns at once.
    void setRate(std::int64_t bytesPerSecond);

    // Waits until bytes may pass. Returns early, false, once keepGoing says
    // no (checked at least ten times a second while waiting).
    bool take(std::int64_t bytes, const std::function<bool()>& keepGoing);

  private:
    using Clock = std::chrono::steady_clock;

    mutable std::mutex mutex_;
    std::int64_t rate_ = 0;
    Clock::time_point due_{}; // when the bytes taken so far are due at the cap
};

} // namespace pelorin::engine
