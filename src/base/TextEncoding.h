#pragma once

#include "base/Result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::base {

// The encodings a settings file may come in. The product and older managers
// wrote UTF-8, some editors save UTF-16 with a byte order mark; a file is
// written back the way it was read so the product keeps reading it.
enum class TextEncoding {
    Utf8,    // no byte order mark (also every new file)
    Utf8Bom, // EF BB BF in front
    Utf16LE, // FF FE in front
    Utf16BE, // FE FF in front
};

struct DecodedText {
    std::string utf8; // without the byte order mark
    TextEncoding encoding = TextEncoding::Utf8;
};

// Finds the encoding by the byte order mark (none: UTF-8) and converts the
// text to UTF-8. UTF-8 bytes are taken as they are; UTF-16 must be whole code
// units with paired surrogates. Text holding a NUL character, or a UTF-32 byte
// order mark, is refused: written back it would come out as something else.
[[nodiscard]] Result<DecodedText> DecodeText(std::string_view bytes);
// The same for a text that is only read, never written back (a server's
// answer): nothing is refused; UTF-16 that is not whole gets U+FFFD.
[[nodiscard]] std::string DecodeTextLeniently(std::string_view bytes);

// The UTF-8 text in the given encoding, with its byte order mark. Sequences
// that are not valid UTF-8 pass unchanged into UTF-8 output and become U+FFFD
// in UTF-16 output; callers that must not lose them check IsValidUtf8 first.
[[nodiscard]] std::string EncodeText(std::string_view utf8, TextEncoding encoding);

[[nodiscard]] bool IsValidUtf8(std::string_view text);

// One character of UTF-8 text: its code point and how many bytes encode it.
struct Utf8Character {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

// Decodes the character whose first byte is text[pos] (pos < text.size()).
// Nothing when the bytes there are not well-formed UTF-8: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate or a
// code point above U+10FFFF. Callers that skip a bad byte move on by one.
[[nodiscard]] std::optional<Utf8Character> DecodeUtf8At(std::string_view text, std::size_t pos);

// Appends one Unicode code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

} // namespace pelorin::base
