#include "engine/http/RateLimiter.h"

#include <algorithm>
#include <thread>

namespace pelorin::engine {

namespace {

// How far the bytes may run ahead of the cap, and so the largest burst.
constexpr std::chrono::milliseconds Ahead(250);
// The longest single sleep: a cancel is seen this soon.
constexpr std::chrono::milliseconds Slice(100);

} // namespace

void RateLimiter::setRate(std::int64_t bytesPerSecond) {
    std::lock_guard lock(mutex_);
    rate_ = std::max<std::int64_t>(bytesPerSecond, 0);
    due_ = Clock::time_point{};
}

bool RateLimiter::take(std::int64_t bytes, const std::function<bool()>& keepGoing) {
    Clock::time_point due;
    {
        std::lock_guard lock(mutex_);
        if (rate_ <= 0 || bytes <= 0)
            return true;
        // An idle spell earns no credit beyond the allowed burst.
        const Clock::time_point now = Clock::now();
        due_ = std::max(due_, now - Ahead) +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                   static_cast<double>(bytes) / static_cast<double>(rate_)));
        due = due_ - Ahead;
    }
    for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
        if (keepGoing && !keepGoing())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, Slice));
    }
    return true;
}

} // namespace pelorin::engine
