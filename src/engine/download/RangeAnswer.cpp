/*
 * Turns the status and Content-Range of an answer into a verdict before its body is used. Busy
 * statuses are sorted out first, then a 200, then everything else that is not a 206, so only a 206
 * reaches the range check.
 */
#include "engine/download/RangeAnswer.h"

#include "engine/http/RetryWorthy.h"

#include <algorithm>

namespace pelorin::engine {

bool IsBusyStatus(long status) {
    return RetryWorthy(status) && (status == 503 || status == 429);
}

RangeAnswer JudgeRangeAnswer(const RangeRequest& request, const ResponseStart& start,
                             std::int64_t knownTotal) {
    using V = RangeRequest::Verdict;
    if (IsBusyStatus(start.status))
        return {V::Busy, {}};
    if (start.status == 200)
        return {V::NoRanges, "the server sent the whole file"};
    if (start.status != 206)
        return {V::Status, {}};
    const std::int64_t total = knownTotal >= 0 ? knownTotal : start.rangeTotal;
    // An open-ended request is measured by the total: asked for byte 60 onwards of a 100-byte
    // file, the answer must read 60-99/100.
    if (start.rangeFirst != request.asked.first || total <= 0 || start.rangeTotal != total ||
        start.rangeLast != std::min(request.asked.last, total - 1))
        return {V::NoRanges, knownTotal >= 0 && start.rangeTotal != total && start.rangeTotal > 0
                                 ? "it names another length"
                                 : "its Content-Range does not match the request"};
    return {V::Piece, {}};
}

} // namespace pelorin::engine
