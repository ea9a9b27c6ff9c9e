#pragma once

namespace pelorin::engine {

// Whether a request that a server answered with httpStatus may pass when made
// again: the status says "not now" rather than "not here". The server is
// failing or overloaded (5xx), or asks the client to slow down (429, RFC
// 6585). Every other status, 404 and 416 among them, is the server's last
// word on that request.
[[nodiscard]] bool RetryWorthy(long httpStatus);

} // namespace pelorin::engine
