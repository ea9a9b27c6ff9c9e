/*
 * Compares the bytes of each finished stretch with the per-connection cap, then starts the next
 * stretch where that one ended.
 */
#include "engine/download/RangeLineWatch.h"

#include "engine/download/RangeSources.h"

namespace pelorin::engine {

bool RangeLineWatch::capped(std::int64_t nowMs, std::int64_t arrived) {
    // While nothing has arrived, the start moves along with the clock.
    if (arrived == 0)
        startMs_ = nowMs;
    if (nowMs - startMs_ < stretchMs_)
        return false;
    const bool ranCapped = RanCapped(arrived - startBytes_, nowMs - startMs_);
    startMs_ = nowMs;
    startBytes_ = arrived;
    return ranCapped;
}

} // namespace pelorin::engine
