#pragma once

#include <string>

namespace pelorin::engine {

// A response body read as text: a byte-order mark selects UTF-8 or UTF-16
// (little or big endian), otherwise UTF-8 is assumed; lines (LF, CR LF or CR)
// are joined with LF and blanks and control characters are trimmed from both
// ends.
[[nodiscard]] std::string DecodeTextBody(const std::string& bytes);

} // namespace pelorin::engine
