#pragma once

#include <chrono>
#include <cstdint>

// Monotonic clock in milliseconds; never jumps with the wall clock.
inline std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
