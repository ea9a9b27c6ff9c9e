/*
 * Reads the first byte position out of a Content-Range value, and keeps that header for the latest
 * response while header lines come in one by one.
 */
#include "engine/ResponseHeaders.h"

#include "base/TextUtil.h"

#include <charconv>

namespace {

// A header name or unit, case-insensitively ("Content-Range", "bytes").
bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    return StartsWith(ToLower(std::string(text.substr(0, lowerPrefix.size()))), lowerPrefix);
}

} // namespace

std::int64_t ContentRangeFirst(std::string_view value) {
    if (!StartsWithNoCase(value, "bytes "))
        return -1;
    const std::string range = Trim(value.substr(6));
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos || range.find('/') < dash)
        return -1;
    std::int64_t first = -1;
    const char* begin = range.data();
    // The number must reach right up to the dash. One too large for 64 bits leaves first at -1.
    if (std::from_chars(begin, begin + dash, first).ptr == begin + dash && first >= 0)
        return first;
    return -1;
}

void ResponseHeaders::addLine(std::string_view line) {
    // Each response (a redirect, an interim 100) starts with its status line.
    if (line.rfind("HTTP/", 0) == 0)
        contentRange_.clear();
    else if (StartsWithNoCase(line, "content-range:"))
        contentRange_ = Trim(line.substr(14));
}
