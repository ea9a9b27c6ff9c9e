#pragma once

#include "base/Result.h"

#include <string>

namespace pelorin::engine {

// A request that failed because no server could be reached at all (refused,
// reset, no name, a time-out, a broken handshake), as opposed to one a
// server answered, even with an error. A certificate that is refused is no
// lost line: that server answers, and another try would only fail again.
[[nodiscard]] bool IsConnectionLoss(const base::Failure& failure);

// The way the line failed in the user's words ("connection refused", "host
// not found", "timed out", "TLS failure", "connection reset"); empty when the
// failure does not say.
[[nodiscard]] std::string ConnectionFaultWords(base::ConnectionFault fault);

// "The vendor's server could not be reached (connection refused)": what the
// user reads instead of the HTTP library's own words when no server answered.
[[nodiscard]] std::string ServerUnreachableText(const base::Failure& failure);

} // namespace pelorin::engine
