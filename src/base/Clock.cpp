#include "base/Clock.h"

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}
