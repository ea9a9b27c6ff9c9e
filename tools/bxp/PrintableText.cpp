/*
 * Makes text fit for a message line: malformed UTF-8, control characters and characters that steer
 * text direction become \xNN escapes, and the rest passes unchanged. PrintableText takes one
 * sequence at a time, which decodeUtf8 measures and isHidden judges. A backslash is not escaped,
 * so the result cannot be reliably turned back.
 */
#include "PrintableText.h"

#include <cstdint>

namespace bxp {

namespace {

// Length of the well-formed UTF-8 sequence at the start of s and its code
// point, or 0 when it is not one (overlong forms and surrogates included).
std::size_t decodeUtf8(std::string_view s, std::uint32_t& cp) {
    // The cast matters where char is signed: 0x80 would be negative and pass for ASCII. s must not
    // be empty.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (byte(i) & 0x3F);
    }
    // min catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool isHidden(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void appendEscaped(std::string& out, std::string_view bytes) {
    static const char* const hex = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
}

} // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t cp = 0;
        std::size_t len = decodeUtf8(text, cp);
        if (len == 0)
            appendEscaped(out, text.substr(0, 1));
        else if (isHidden(cp))
            appendEscaped(out, text.substr(0, len));
        else
            out.append(text.substr(0, len));
        // After a malformed start only one byte is dropped, so a valid character right behind it
        // survives.
        text.remove_prefix(len == 0 ? 1 : len);
    }
    return out;
}

} // namespace bxp
