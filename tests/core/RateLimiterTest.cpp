#include "engine/http/RateLimiter.h"

#include <gtest/gtest.h>

using namespace pelorin::engine;

namespace {

// A download that is cancelled while the cap holds it back must not sit out
// the whole wait: the call gives up as soon as keepGoing says no.
TEST(RateLimiter, AWaitEndsWhenTheTransferIsCancelled) {
    RateLimiter limiter;
    limiter.setRate(16 * 1024);
    int asked = 0;
    // A gigabyte at 16 KiB/s would wait for most of a day.
    EXPECT_FALSE(limiter.take(1'000'000'000, [&asked] { return ++asked < 3; }));
    EXPECT_EQ(asked, 3);
}

TEST(RateLimiter, WithoutACapNothingWaitsOrAsks) {
    RateLimiter limiter;
    bool asked = false;
    EXPECT_TRUE(limiter.take(1'000'000'000, [&asked] { return asked = true; }));
    EXPECT_FALSE(asked);
    limiter.setRate(16 * 1024);
    limiter.setRate(0); // lifted again
    EXPECT_TRUE(limiter.take(1'000'000'000, [&asked] { return asked = true; }));
    EXPECT_FALSE(asked);
}

// Bytes within the allowed burst pass without asking.
TEST(RateLimiter, ABurstOfAQuarterSecondPassesAtOnce) {
    RateLimiter limiter;
    limiter.setRate(1024 * 1024);
    bool asked = false;
    EXPECT_TRUE(limiter.take(200 * 1024, [&asked] { return asked = true; }));
    EXPECT_FALSE(asked);
}

} // namespace
