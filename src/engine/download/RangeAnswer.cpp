/*
 * Sorts an answer to a range request by its status and headers alone. Busy statuses go first, then
 * a 200, then whatever is not a 206. A 206 must match the asked range before its total is held
 * against the expected size.
 */
#include "engine/download/RangeAnswer.h"

#include "engine/http/RetryWorthy.h"

#include <algorithm>

namespace pelorin::engine {

bool IsBusyStatus(long status) {
    return RetryWorthy(status) && (status == 503 || status == 429);
}

RangeAnswer JudgeRangeAnswer(const RangeRequest& request, const ResponseStart& start,
                             const ExpectedSize& expected) {
    using V = RangeRequest::Verdict;
    auto wrongLength = [&](std::int64_t total) {
        return RangeAnswer{V::WrongLength, "it names a length of " + std::to_string(total) +
                                               " bytes, not " + ExpectedSizeText(expected)};
    };
    if (IsBusyStatus(start.status))
        return {V::Busy, {}};
    if (start.status == 200) {
        // A negative length names none, so it contradicts nothing.
        if (start.contentLength >= 0 && !expected.agrees(start.contentLength))
            return wrongLength(start.contentLength);
        return {V::NoRanges, "the server sent the whole file"};
    }
    if (start.status != 206)
        return {V::Status, {}};
    const std::int64_t total = start.rangeTotal;
    // With bytes 100 to 199 asked of a 150-byte file, the answer must end at 149. A total of 0 or
    // less is refused before total - 1 is used.
    if (start.rangeFirst != request.asked.first || total <= 0 ||
        start.rangeLast < start.rangeFirst ||
        start.rangeLast != std::min(request.asked.last, total - 1))
        return {V::NoRanges, "its Content-Range does not match the request"};
    if (!expected.agrees(total))
        return wrongLength(total);
    return {V::Piece, {}};
}

} // namespace pelorin::engine
