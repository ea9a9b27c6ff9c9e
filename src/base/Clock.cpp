#include "base/Clock.h"

#include <cstdlib>

namespace pelorin::base {

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

std::chrono::milliseconds PauseFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    const long pause = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::milliseconds(pause > 0 ? pause : 0);
}

} // namespace pelorin::base
