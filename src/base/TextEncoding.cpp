/*
 * Converts file bytes to UTF-8 and back, choosing the encoding by the byte order mark in front.
 * DecodeText is the strict way in and reports the encoding it found, which a caller hands to
 * EncodeText to get the same kind of bytes back. DecodeTextLeniently shares the UTF-16 reader but
 * has no error to report. AppendUtf8 and DecodeUtf8At translate a single code point each way, and
 * the loops over whole texts are built on them. Nothing here keeps state between calls.
 */
#include "base/TextEncoding.h"

#include <cstdint>
#include <optional>

namespace pelorin::base {

namespace {

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LEMark = "\xFF\xFE";
constexpr std::string_view Utf16BEMark = "\xFE\xFF";
constexpr char32_t Replacement = 0xFFFD;

// Shifts and masks make the result independent of the host's own byte order: 0x20AC goes out as AC
// 20 in little endian and as 20 AC in big endian.
void AppendUnit(std::string& out, uint16_t unit, bool bigEndian) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

// Strict: refuses what could not be written back the same. Lenient (for
// texts that are only read): an unpaired surrogate becomes U+FFFD, a last odd
// byte is dropped, NUL characters stay.
Result<std::string> Utf16ToUtf8(std::string_view bytes, bool bigEndian, bool lenient = false) {
    if (bytes.size() % 2 != 0) {
        if (!lenient)
            return Status::Error("UTF-16 text with an odd number of bytes");
        bytes.remove_suffix(1);
    }
    // i is a byte offset, not a unit index; the even length settled above keeps bytes[i + 1]
    // inside the text.
    const auto unit = [&](size_t i) -> char32_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    };
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // A low surrogate met here has no high one before it, since a proper pair is consumed
        // whole in the branch below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (!lenient)
                return Status::Error("UTF-16 text with an unpaired low surrogate");
            cp = Replacement;
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Zero stands for the end of the text and fails the range test, so a high surrogate in
            // the last unit counts as unpaired.
            const char32_t next = i + 2 < bytes.size() ? unit(i + 2) : 0;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                i += 2;
            } else if (lenient) {
                // Only the high surrogate is replaced; the unit after it is read on its own in the
                // next round.
                cp = Replacement;
            } else {
                return Status::Error("UTF-16 text with an unpaired high surrogate");
            }
        }
        if (cp == 0 && !lenient)
            return Status::Error("text holding a NUL character");
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace

// The lead byte tells the length and each further byte carries six bits: U+20AC becomes E2 82 AC.
// The caller must not pass a surrogate or a value above U+10FFFF, as the range is not checked
// here.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<Utf8Character> DecodeUtf8At(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return Utf8Character{lead, 1};
    size_t length;
    char32_t cp;
    // The smallest code point that needs this length. C0 80 decodes to 0, which is below 0x80, and
    // so is refused as overlong.
    char32_t min;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Has to come before the loop, which reads length - 1 bytes past pos without a check of its
    // own.
    if (pos + length > text.size())
        return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return Utf8Character{cp, length};
}

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const std::optional<Utf8Character> next = DecodeUtf8At(text, pos);
        if (!next)
            return false;
        pos += next->length;
    }
    return true;
}

Result<DecodedText> DecodeText(std::string_view bytes) {
    DecodedText decoded;
    // Tested before UTF-16 because that mark's FF FE also begins this one. The explicit length
    // keeps the two NUL bytes in the view, which would otherwise end at the first of them.
    if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4)))
        return Status::Error("UTF-32 text is not supported");
    if (bytes.starts_with(Utf16LEMark) || bytes.starts_with(Utf16BEMark)) {
        const bool bigEndian = bytes.starts_with(Utf16BEMark);
        Result<std::string> utf8 = Utf16ToUtf8(bytes.substr(2), bigEndian);
        if (!utf8.ok())
            return utf8.status();
        decoded.utf8 = std::move(utf8).value();
        decoded.encoding = bigEndian ? TextEncoding::Utf16BE : TextEncoding::Utf16LE;
        return decoded;
    }
    if (bytes.starts_with(Utf8Mark)) {
        bytes.remove_prefix(Utf8Mark.size());
        decoded.encoding = TextEncoding::Utf8Bom;
    }
    // UTF-16 without a byte order mark shows as NUL bytes in every ASCII
    // character; taken as UTF-8 and written back it would be mangled.
    if (bytes.find('\0') != std::string_view::npos)
        return Status::Error("text holding a NUL character");
    decoded.utf8 = std::string(bytes);
    return decoded;
}

std::string EncodeText(std::string_view utf8, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return std::string(utf8);
    case TextEncoding::Utf8Bom:
        return std::string(Utf8Mark) + std::string(utf8);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        break;
    }
    const bool bigEndian = encoding == TextEncoding::Utf16BE;
    std::string out(bigEndian ? Utf16BEMark : Utf16LEMark);
    // Enough for any input: one byte gives at most one unit, and the four bytes of a surrogate
    // pair's character give two.
    out.reserve(2 + utf8.size() * 2);
    for (size_t pos = 0; pos < utf8.size();) {
        const std::optional<Utf8Character> next = DecodeUtf8At(utf8, pos);
        const char32_t cp = next ? next->codePoint : Replacement;
        pos += next ? next->length : 1;
        if (cp < 0x10000) {
            AppendUnit(out, static_cast<uint16_t>(cp), bigEndian);
        } else {
            // The reverse of the pairing in Utf16ToUtf8: U+1F600 leaves v = 0xF600, which splits
            // into D83D and DE00.
            const char32_t v = cp - 0x10000;
            AppendUnit(out, static_cast<uint16_t>(0xD800 + (v >> 10)), bigEndian);
            AppendUnit(out, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)), bigEndian);
        }
    }
    return out;
}

std::string DecodeTextLeniently(std::string_view bytes) {
    // With lenient set, Utf16ToUtf8 has no path that returns an error, so value() can be taken
    // unchecked.
    if (bytes.starts_with(Utf16LEMark) || bytes.starts_with(Utf16BEMark))
        return Utf16ToUtf8(bytes.substr(2), bytes.starts_with(Utf16BEMark), true).value();
    if (bytes.starts_with(Utf8Mark))
        bytes.remove_prefix(Utf8Mark.size());
    return std::string(bytes);
}

} // namespace pelorin::base
