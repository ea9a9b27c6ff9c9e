#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>

namespace pelorin::engine {

// The standard reason phrase of an HTTP status code (RFC 9110, section 15);
// empty for a code without one in our table.
[[nodiscard]] std::string_view HttpReasonPhrase(long status);

// How the user is told that a server answered with an error status: "The
// server answered 500 (Internal Server Error)", or without the phrase for a
// code we do not know. The body of such an answer is never shown: it is an
// error page made for a browser.
[[nodiscard]] std::string HttpStatusText(long status);

// The failure of a request that a server answered with status; transient
// when the status is RetryWorthy.
[[nodiscard]] base::Failure HttpStatusFailure(long status);

// The outcome of one text request: the answer's decoded text, or why there is
// none. Whether the connection itself failed (ErrorCode::Network) or a server
// answered with an error (ErrorCode::HttpStatus) is kept apart, so that only
// the former sends the user to check the line. The failure's message is in
// the user's words.
using TextAnswer = base::Result<std::string>;

} // namespace pelorin::engine
