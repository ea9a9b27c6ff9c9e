#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin::engine {

// FIRST of a Content-Range value "bytes FIRST-LAST/TOTAL" (RFC 9110, 14.4),
// or -1 when the value is not of that form: a resumed download goes on only
// when the server starts where the partial file ends.
[[nodiscard]] std::int64_t ContentRangeFirst(std::string_view value);

// All three numbers of "bytes FIRST-LAST/TOTAL"; each -1 when the value is
// not of that form (TOTAL also when it is "*"). A ranged download takes a
// piece only from an answer that names exactly the bytes asked for.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1;
};
[[nodiscard]] ContentRange ParseContentRange(std::string_view value);

// The header lines of one transfer as libcurl hands them over, one by one and
// with their line endings, for every response (redirects and interim answers
// included). Keeps what the final response said.
class ResponseHeaders final {
  public:
    void addLine(std::string_view line);
    // Of the latest response: FIRST of its Content-Range, -1 without one.
    [[nodiscard]] std::int64_t rangeFirst() const { return ContentRangeFirst(contentRange_); }
    [[nodiscard]] ContentRange range() const { return ParseContentRange(contentRange_); }

  private:
    std::string contentRange_; // of the latest response's headers
};

} // namespace pelorin::engine
