/*
 * Holds one clock, built on first call and shared afterwards.
 */
#include "base/Clock.h"

namespace pelorin::base {

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

} // namespace pelorin::base
