/*
 * Keeps the raw Content-Range value of the latest response and splits it into numbers anew on each
 * query. ParseContentRange leaves the check of the unit and of the first number to
 * ContentRangeFirst and then reads the rest itself.
 */
#include "engine/http/ResponseHeaders.h"

#include "base/TextUtil.h"

#include <charconv>

namespace pelorin::engine {

namespace {

// A header name or unit, case-insensitively ("Content-Range", "bytes").
bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    return base::StartsWith(base::ToLower(std::string(text.substr(0, lowerPrefix.size()))),
                            lowerPrefix);
}

} // namespace

std::int64_t ContentRangeFirst(std::string_view value) {
    if (!StartsWithNoCase(value, "bytes "))
        return -1;
    const std::string range = base::Trim(value.substr(6));
    const std::size_t dash = range.find('-');
    // A missing slash passes here, since npos is not below dash: "bytes 5-9" gives 5.
    // ParseContentRange is stricter and rejects it.
    if (dash == std::string::npos || range.find('/') < dash)
        return -1;
    // The start value -1 stays when there are no digits or the number overflows, so both fail the
    // test for first >= 0; "12x-20" fails because parsing stops before the dash.
    std::int64_t first = -1;
    const char* begin = range.data();
    if (std::from_chars(begin, begin + dash, first).ptr == begin + dash && first >= 0)
        return first;
    return -1;
}

ContentRange ParseContentRange(std::string_view value) {
    ContentRange range;
    const std::int64_t first = ContentRangeFirst(value);
    if (first < 0)
        return range;
    const std::string text = base::Trim(value.substr(6));
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return range;
    auto number = [](std::string_view digits) -> std::int64_t {
        std::int64_t n = -1;
        const char* end = digits.data() + digits.size();
        if (digits.empty() || std::from_chars(digits.data(), end, n).ptr != end || n < 0)
            return -1;
        return n;
    };
    const std::int64_t last = number(std::string_view(text).substr(dash + 1, slash - dash - 1));
    // Also catches an unreadable last number, which is -1 while first is at least 0. The range is
    // still untouched here, so the caller gets three times -1.
    if (last < first)
        return range;
    range.first = first;
    range.last = last;
    range.total = number(std::string_view(text).substr(slash + 1));
    return range;
}

// Clearing at a status line keeps a redirect's range from being taken for the final response's. 14
// is the length of "content-range:".
void ResponseHeaders::addLine(std::string_view line) {
    // Each response (a redirect, an interim 100) starts with its status line.
    if (line.rfind("HTTP/", 0) == 0)
        contentRange_.clear();
    else if (StartsWithNoCase(line, "content-range:"))
        contentRange_ = base::Trim(line.substr(14));
}

} // namespace pelorin::engine
