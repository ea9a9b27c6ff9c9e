// How many connections a server may have now, as the sources of a ranged
// download count them: a connection broken off in mid-answer goes on
// counting against its server until the server can have noticed, in this
// file and in the next one of the run, while one that ended with its answer
// frees its place at once.
#include "engine/download/RangeSources.h"
#include "base/Log.h"
#include "engine/download/RangeHosts.h"

#include <gtest/gtest.h>

using namespace pelorin::base;
using namespace pelorin::engine;

namespace {

// Long after any server has noticed a connection that was broken off.
constexpr std::int64_t Later = 10'000;

class RangeSourcesTest : public ::testing::Test {
  protected:
    // Two sources on one server, which its one stream found capped: the
    // server may have its two connections, both of them open now.
    void openBoth(RangeSources& file) {
        file.add({"https://mirror.example:8443/a/FILE.bxp4", false});
        file.add({"https://mirror.example:8443/b/FILE.bxp4", false});
        file.streamCapped(0);
        ASSERT_TRUE(file.mayStart(0, 0));
        file.opened(0);
        ASSERT_TRUE(file.mayStart(1, 0));
        file.opened(1);
    }

    Log log;
    RangeLogLines lines{log, false};
    RangedOptions options; // two connections per server
    RangeHosts hosts;
};

TEST_F(RangeSourcesTest, AServerFullOfConnectionsTakesNoMore) {
    RangeSources file(lines, options, hosts, "FILE");
    openBoth(file);
    EXPECT_FALSE(file.mayStart(0, Later));
    EXPECT_FALSE(file.mayStart(1, Later));
}

TEST_F(RangeSourcesTest, AConnectionThatEndedWithItsAnswerFreesItsPlaceAtOnce) {
    RangeSources file(lines, options, hosts, "FILE");
    openBoth(file);
    file.closed(0);
    EXPECT_TRUE(file.mayStart(0, 0));
    EXPECT_TRUE(file.mayStart(1, 0));
}

// A CDN edge counts the connection until it sees it gone, and would answer a
// new one at once with a 503.
TEST_F(RangeSourcesTest, ABrokenOffConnectionCountsUntilTheServerCanHaveNoticed) {
    RangeSources file(lines, options, hosts, "FILE");
    openBoth(file);
    file.cut(0, 1000);
    EXPECT_FALSE(file.mayStart(0, 1000));
    EXPECT_FALSE(file.mayStart(1, 1001));
    EXPECT_TRUE(file.mayStart(0, 1000 + Later));
}

// The last pieces of a file are broken off as it completes: the next file
// of the run still finds them counted at the server.
TEST_F(RangeSourcesTest, TheNextFileFindsTheLastOnesBrokenOffConnectionsCounted) {
    {
        RangeSources first(lines, options, hosts, "ONE");
        openBoth(first);
        first.closed(1);
        first.cut(0, 1000);
    }
    RangeSources next(lines, options, hosts, "TWO");
    next.add({"https://mirror.example:8443/a/FILE.bxp4", false});
    ASSERT_TRUE(next.mayStart(0, 1001)) << "one of the two places is free";
    next.opened(0);
    EXPECT_FALSE(next.mayStart(0, 1001)) << "the broken-off one still holds the other";
    EXPECT_TRUE(next.mayStart(0, 1000 + Later));
}

} // namespace
