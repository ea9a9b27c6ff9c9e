/*
 * Turns the raw bytes of a text answer into trimmed UTF-8 with LF line ends. A byte order mark
 * picks the decoding and is dropped; without one the bytes pass through as they are. Line ends are
 * unified after decoding, when a CR is one byte whatever the source encoding was.
 */
#include "engine/TextBody.h"

#include "base/TextEncoding.h"
#include "base/TextUtil.h"

namespace {

std::string utf16ToUtf8(const std::string& bytes, size_t start, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half of a surrogate pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400
                // + 0x200 = 0x1F600. The extra step skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

} // namespace

std::string DecodeTextBody(const std::string& bytes) {
    std::string text;
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        text = bytes.substr(3);
    else if (StartsWith(bytes, "\xFF\xFE"))
        text = utf16ToUtf8(bytes, 2, false);
    else if (StartsWith(bytes, "\xFE\xFF"))
        text = utf16ToUtf8(bytes, 2, true);
    else
        text = bytes;

    std::string joined;
    joined.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            joined += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            joined += text[i];
        }
    }
    return Trim(joined);
}
