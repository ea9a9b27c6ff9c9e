#pragma once

#include "engine/download/ExpectedSize.h"
#include "engine/download/RangeTransfers.h"
#include "engine/http/HttpClient.h"

#include <cstdint>
#include <string>

namespace pelorin::engine {

// What the status and headers of an answer to a range request say, before
// its body: a piece to write, a busy server, one that does not honour
// ranges (why), one that names a length the file cannot have (why), or
// another status.
struct RangeAnswer {
    RangeRequest::Verdict verdict = RangeRequest::Verdict::None;
    std::string why; // for NoRanges and WrongLength
};

// Of the RetryWorthy statuses, the two by which a server says it is
// overloaded (503, RFC 9110 15.6.4; 429, RFC 6585). A ranged download meets
// them with fewer connections to that host and a pause. Any other 5xx says
// that something on the host is broken rather than busy: it counts as a
// failure of the source, so that a mirror that keeps failing is dropped
// instead of being paused again and again.
[[nodiscard]] bool IsBusyStatus(long status);

// expected: the file's length once an earlier answer told it (ExactSize),
// else what the manifest says. A piece must start where it was asked to,
// end at the asked byte (or the file's last) and name a length the file can
// have; so must the whole body of a 200, else the source holds another file.
[[nodiscard]] RangeAnswer JudgeRangeAnswer(const RangeRequest& request, const ResponseStart& start,
                                           const ExpectedSize& expected);

} // namespace pelorin::engine
