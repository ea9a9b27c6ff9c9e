// A resumed or ranged download's response headers: the header lines of every
// response of a transfer (redirects and interim answers included), the
// Content-Range they leave, and the verdict that decides whether a 206 is
// written into the file as the piece asked for.
//
// Input: two bytes that choose the range asked for and whether the file's
// length is known, then header lines as libcurl hands them over, each ending
// in LF.

#include "FuzzFail.h"

#include "engine/download/RangeAnswer.h"
#include "engine/http/ResponseHeaders.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

using namespace pelorin::engine;

namespace {

constexpr const char* Target = "fuzz_content_range";

// The ranges a download asks for: the probe's open one and closed pieces.
RangeRequest Asked(std::uint8_t choice) {
    static const ByteRange ranges[] = {{0, std::numeric_limits<std::int64_t>::max()},
                                       {0, 999},
                                       {1000, 1999},
                                       {5, 5},
                                       {4000, 4999},
                                       {123456789, 987654321}};
    RangeRequest request;
    request.asked = ranges[choice % std::size(ranges)];
    request.probe = request.asked.last == std::numeric_limits<std::int64_t>::max();
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const RangeRequest request = Asked(data[0]);
    const bool lengthKnown = (data[1] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    ResponseHeaders headers;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        const std::string_view line = rest.substr(0, length);
        headers.addLine(line);
        (void)ContentRangeFirst(line);
        rest.remove_prefix(length);
    }
    // Only a start the server named, never a negative offset into the partial file.
    if (headers.rangeFirst() < -1)
        FuzzFail(Target, "a negative range start");
    const ContentRange range = headers.range();
    if (range.first >= 0 && (range.last < range.first || range.first != headers.rangeFirst()))
        FuzzFail(Target, "a Content-Range whose last byte comes before its first");

    ResponseStart start;
    start.status = 206;
    start.rangeFirst = headers.rangeFirst();
    start.rangeLast = range.last;
    start.rangeTotal = range.total;
    const ExpectedSize expected = lengthKnown ? ExactSize(5000) : ExpectedSizeOf(5000);
    const RangeAnswer answer = JudgeRangeAnswer(request, start, expected);
    if (answer.verdict != RangeRequest::Verdict::Piece)
        return 0;
    // A piece is written at rangeFirst up to rangeLast of a file of
    // rangeTotal bytes: it must be exactly where it was asked for, inside a
    // file of a length the download can have.
    if (start.rangeFirst != request.asked.first)
        FuzzFail(Target, "a piece accepted at another offset than asked for");
    if (start.rangeLast < start.rangeFirst || start.rangeLast > request.asked.last)
        FuzzFail(Target, "a piece accepted that ends before it starts or past the asked end");
    if (start.rangeTotal <= start.rangeLast)
        FuzzFail(Target, "a piece accepted that ends past the file's length");
    if (!expected.agrees(start.rangeTotal))
        FuzzFail(Target, "a piece accepted of a file of another length");
    if (start.rangeLast != std::min(request.asked.last, start.rangeTotal - 1))
        FuzzFail(Target, "a piece accepted that stops short of the asked end");
    return 0;
}
