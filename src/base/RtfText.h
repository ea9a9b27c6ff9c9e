#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelorin::base {

// The vendor publishes its licence agreement as RTF. These turn such a text
// into rich text a text box can show: paragraphs, bold, italic and underline,
// and nothing else. The result is built only from the document's characters,
// each escaped for HTML, and this file's own tags: <p>, <br>, <b>, <i>, <u>.
// Whatever the input (stray braces, unknown control words, a cut-off file,
// arbitrary bytes), the conversion ends, stays bounded and keeps the plain
// text of the document.

// Input beyond this many bytes is left out: an agreement is some tens of kB.
// The rich text is at most about eight times as long as the input.
inline constexpr std::size_t MaxRtfInputBytes = 1024 * 1024;

// Whether the text is an RTF document ("{\rtf", after blanks).
[[nodiscard]] bool LooksLikeRtf(std::string_view text);

// The RTF document as rich text. \'hh characters are read in the document's
// code page (\ansicpg; Windows-1252 when none is named or it is not known),
// \uN as Unicode with its \ucN replacement characters skipped. Font, colour
// and style tables, document information, pictures, fields' instructions and
// every \* destination are left out.
[[nodiscard]] std::string RtfToRichText(std::string_view rtf);

// The rich text's characters without its tags, for checks such as "does the
// document say anything at all".
[[nodiscard]] std::string RichTextWords(std::string_view richText);

// Characters (Unicode code points) of a UTF-8 text; a byte that is not part
// of a well-formed sequence counts as one.
[[nodiscard]] std::size_t CharacterCount(std::string_view utf8);

} // namespace pelorin::base
