/*
 * Walks text one UTF-8 character at a time and either copies the character or writes its bytes as
 * escapes. PrintableLines cuts at tabs and line feeds, passes each piece through PrintableText and
 * puts the separator back.
 */
#include "base/PrintableText.h"

#include "base/TextEncoding.h"

#include <optional>

namespace pelorin::base {

namespace {

bool isHidden(char32_t cp) {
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

std::string PrintableLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\t\n");
        std::string_view piece = text.substr(0, end);
        std::string_view kept;
        if (end != std::string_view::npos) {
            kept = text.substr(end, 1);
            // A CR joins the break only directly before the LF: "a\r\nb" keeps its break, while
            // "a\rb" becomes "a\x0Db".
            if (kept == "\n" && piece.ends_with('\r')) {
                piece.remove_suffix(1);
                kept = "\r\n";
            }
        }
        out += PrintableText(piece);
        out += kept;
        // npos + 1 wraps to 0, which would remove nothing and loop forever, so the last piece
        // takes the whole rest.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return out;
}

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::optional<Utf8Character> next = DecodeUtf8At(text, 0);
        // An undecodable byte is escaped alone, and decoding resumes at the very next one.
        const std::size_t len = next ? next->length : 1;
        if (next && !isHidden(next->codePoint))
            out.append(text.substr(0, len));
        else
            appendEscaped(out, text.substr(0, len));
        text.remove_prefix(len);
    }
    return out;
}

} // namespace pelorin::base
