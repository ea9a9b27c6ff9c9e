/*
 * Returns cleaned, cut, compared and formatted copies of short texts to the rest of the program.
 * The functions keep no state and take their input by value or as a view, so a caller's string
 * stays unchanged. Cut and Shortened count UTF-8 characters by skipping continuation bytes; the
 * others work on single bytes.
 */
#include "base/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace pelorin::base {

std::string Trim(std::string_view text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // pass for a blank.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string FixPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty from would be found at pos again and again without moving it on, and the loop would
    // not end.
    if (from.empty())
        return text;
    std::string out;
    size_t pos = 0;
    // The search resumes behind the match, so matches do not overlap: "aaa" with "aa" replaced by
    // "b" gives "ba".
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos, std::string::npos);
    return out;
}

bool HasOnlyPlainElements(std::string_view path, std::string_view separators) {
    std::size_t pos = 0;
    // With <= the position behind a final separator is still looked at: "a/" has an empty last
    // element and is refused, as is an empty path.
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of(separators, pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (part.empty() || part == "." || part == "..")
            return false;
        pos = end + 1;
    }
    return true;
}

bool IsPlainName(std::string_view name) {
    // The first test refuses "a/b", whose elements are both plain; the second is left with "", "."
    // and "..".
    return name.find_first_of("/\\") == std::string_view::npos && HasOnlyPlainElements(name, "/\\");
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first, since the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string ToLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Cut(std::string text, std::size_t max) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte 10xxxxxx continues the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // Tested at the first byte of the character after the limit, so the last character kept
        // has all its bytes.
        if (characters == max) {
            text.resize(i);
            break;
        }
        ++characters;
    }
    return text;
}

std::string Shortened(std::string_view text, std::size_t max) {
    // Looks no further than one character past the limit: the text may be
    // megabytes long.
    std::size_t characters = 0;
    std::size_t keep = text.size(); // where the first max - 1 characters end
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // For "abcd" and max 3, keep becomes 2 at "c", and "d" then shows that the text is too
        // long: "ab" and the ellipsis. The test for max > 0 keeps max - 1 from wrapping.
        if (max > 0 && characters == max - 1)
            keep = i;
        if (characters == max) {
            if (max == 0)
                return {};
            return std::string(text.substr(0, keep)) + "\u2026";
        }
        ++characters;
    }
    return std::string(text);
}

std::string FormatFixed(double value, int decimals) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A value too long for the buffer ends here: 1e70 has 71 digits before the point.
    if (ec != std::errc())
        return "?";
    return std::string(buffer, end);
}

std::string InQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string MiB(std::uint64_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

} // namespace pelorin::base
