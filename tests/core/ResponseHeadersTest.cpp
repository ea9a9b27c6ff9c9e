#include "engine/http/ResponseHeaders.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::engine;

namespace {

struct RangeCase {
    std::string name;
    std::string value;
    std::int64_t first;
};

class ContentRangeTest : public ::testing::TestWithParam<RangeCase> {};

// A resume goes on only from the byte the server names; anything else is no
// start at all (-1), never a guess.
TEST_P(ContentRangeTest, GivesTheFirstByteOnlyOfAWholeRange) {
    EXPECT_EQ(ContentRangeFirst(GetParam().value), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ContentRangeTest,
    ::testing::Values(RangeCase{"Plain", "bytes 1000-1999/2000", 1000},
                      RangeCase{"UnitInCapitals", "BYTES 0-9/10", 0},
                      RangeCase{"UnknownTotal", "bytes 5-9/*", 5},
                      RangeCase{"BlanksAroundTheRange", "bytes   7-9/10 \r\n", 7},
                      RangeCase{"Unsatisfied", "bytes */100", -1},
                      RangeCase{"NegativeFirst", "bytes -5-9/10", -1},
                      RangeCase{"NoDash", "bytes 5/10", -1},
                      RangeCase{"SlashBeforeDash", "bytes 1/2-3", -1},
                      RangeCase{"PastInt64", "bytes 99999999999999999999-1/2", -1},
                      RangeCase{"OtherUnit", "items 1-2/3", -1}, RangeCase{"Empty", "", -1}),
    RowNames([](const RangeCase& c) { return c.name; }));

TEST(ResponseHeadersTest, OnlyTheLatestResponsesContentRangeCounts) {
    ResponseHeaders headers;
    headers.addLine("HTTP/1.1 302 Found\r\n");
    headers.addLine("Content-Range: bytes 5-9/10\r\n");
    EXPECT_EQ(headers.rangeFirst(), 5);
    headers.addLine("HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(headers.rangeFirst(), -1) << "a redirect's range does not carry over";
    headers.addLine("content-range:bytes 3-9/10\r\n");
    EXPECT_EQ(headers.rangeFirst(), 3);
}

} // namespace
