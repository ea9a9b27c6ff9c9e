/*
 * Checks how a Content-Range header is read and what a ranged download concludes from it.
 * ContentRangeFirst is tried on bare values, then ResponseHeaders on lines added in the order a
 * server sends them. The last table joins the parts: the range ResponseHeaders parsed goes into a
 * ResponseStart beside status and body length, and JudgeRangeAnswer weighs that against the bytes
 * asked for and the size expected.
 */
#include "engine/http/ResponseHeaders.h"
#include "engine/download/RangeAnswer.h"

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

// Zero is a real first byte ("BYTES 0-9/10"), so "none" has to be -1. The PastInt64 number exceeds
// 9223372036854775807 and must be refused, not wrapped into some other offset.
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
    // The status line alone must drop the 5 read before it; a resume would otherwise trust the
    // range of an answer that has been replaced.
    headers.addLine("HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(headers.rangeFirst(), -1) << "a redirect's range does not carry over";
    // A lower-case name with no blank after the colon is the same header.
    headers.addLine("content-range:bytes 3-9/10\r\n");
    EXPECT_EQ(headers.rangeFirst(), 3);
}

// What a ranged download makes of an answer to "bytes=1000-1999" of a file
// whose length is known to be 5000 (or, before the first answer, of about
// 5 MB, as a manifest's Size=5000 says).
struct AnswerCase {
    std::string name;
    long status;
    std::string contentRange; // "": none
    // Length of this answer's body, not of the file: 1000 for the piece asked for, 5000 when the
    // whole file comes.
    std::int64_t contentLength;
    bool lengthKnown;
    RangeRequest::Verdict verdict;
};

class RangeAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RangeAnswerTest, APieceIsOnlyTheRangeAskedForOfAFileOfTheRightLength) {
    const AnswerCase& c = GetParam();
    RangeRequest request;
    // Both ends are included, so this asks for 1000 bytes.
    request.asked = {1000, 1999};
    ResponseHeaders headers;
    headers.addLine("HTTP/1.1 " + std::to_string(c.status) + " X\r\n");
    // Without a value no line is added at all, so the row tests a missing header rather than an
    // empty one.
    if (!c.contentRange.empty())
        headers.addLine("Content-Range: " + c.contentRange + "\r\n");
    ResponseStart start;
    start.status = c.status;
    start.contentLength = c.contentLength;
    start.rangeFirst = headers.rangeFirst();
    start.rangeLast = headers.range().last;
    start.rangeTotal = headers.range().total;
    // The two sizes differ in strictness and scale: ExactSize(5000) refuses a total of 6000, while
    // ExpectedSizeOf(5000) accepts 5000000 but neither 2000 nor 2^50.
    EXPECT_EQ(
        JudgeRangeAnswer(request, start, c.lengthKnown ? ExactSize(5000) : ExpectedSizeOf(5000))
            .verdict,
        c.verdict);
}

using V = RangeRequest::Verdict;
// A wrong range gives NoRanges; the right range with a wrong total gives WrongLength. A 200 has no
// range, so its body length decides: 5000 is the known file sent whole, 10'000'000'000'000 is
// another file.
INSTANTIATE_TEST_SUITE_P(
    Answers, RangeAnswerTest,
    ::testing::Values(
        AnswerCase{"the range asked for", 206, "bytes 1000-1999/5000", 1000, true, V::Piece},
        AnswerCase{"before the length is known", 206, "bytes 1000-1999/5000000", 1000, false,
                   V::Piece},
        AnswerCase{"another first byte", 206, "bytes 0-999/5000", 1000, true, V::NoRanges},
        AnswerCase{"a first byte one further", 206, "bytes 1001-1999/5000", 999, true, V::NoRanges},
        AnswerCase{"past the asked end", 206, "bytes 1000-2999/5000", 2000, true, V::NoRanges},
        AnswerCase{"last before first", 206, "bytes 1000-999/5000", 0, true, V::NoRanges},
        AnswerCase{"no total", 206, "bytes 1000-1999/*", 1000, true, V::NoRanges},
        AnswerCase{"no Content-Range", 206, "", 1000, true, V::NoRanges},
        AnswerCase{"another length than known", 206, "bytes 1000-1999/6000", 1000, true,
                   V::WrongLength},
        AnswerCase{"2^50 bytes", 206, "bytes 1000-1999/1125899906842624", 1000, false,
                   V::WrongLength},
        AnswerCase{"shorter than the manifest allows", 206, "bytes 1000-1999/2000", 1000, false,
                   V::WrongLength},
        AnswerCase{"the whole file", 200, "", 5000, true, V::NoRanges},
        AnswerCase{"the whole of another file", 200, "", 10'000'000'000'000, true, V::WrongLength},
        AnswerCase{"busy", 503, "", 4, true, V::Busy},
        AnswerCase{"not found", 404, "", 9, true, V::Status}),
    RowNames([](const AnswerCase& c) { return c.name; }));

} // namespace
