/*
 * Feeds DecodeTextBody the same short text in UTF-8, with and without a mark, and in both UTF-16
 * byte orders, and expects the same trimmed UTF-8 with bare line feeds each time.
 */
#include "engine/http/TextBody.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <string>

using namespace pelorin::engine;

namespace {

// "Größe\r\nOK" with surrounding blank lines, in each encoding a server may send.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    // The mark tells the byte order: U+00F6 follows as 00 F6 after FE FF, and as F6 00 after FF
    // FE.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
        // Braces build a string of exactly two characters, so the zero high byte of an ASCII
        // letter is kept instead of ending the string.
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

struct BodyCase {
    const char* name;
    std::string bytes;
};

class TextBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(TextBodyTest, EveryEncodingGivesTheSameTrimmedUtf8Lines) {
    // The literal is split before the e because a hex escape takes every hex digit after it.
    EXPECT_EQ(DecodeTextBody(GetParam().bytes), "Gr\xC3\xB6\xC3\x9F"
                                                "e\nOK");
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, TextBodyTest,
    testing::Values(BodyCase{"Utf8", "\r\nGr\xC3\xB6\xC3\x9F"
                                     "e\r\nOK\r\n\r\n"},
                    BodyCase{"Utf8WithMark", "\xEF\xBB\xBF"
                                             "Gr\xC3\xB6\xC3\x9F"
                                             "e\nOK\n"},
                    BodyCase{"Utf16LittleEndian", Utf16(u"\r\nGr\u00F6\u00DFe\r\nOK\r\n", false)},
                    BodyCase{"Utf16BigEndian", Utf16(u"Gr\u00F6\u00DFe\nOK", true)}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(TextBodyTest, Utf16SurrogatePairsBecomeOneCharacter) {
    // U+1F3B9 (musical keyboard) as a surrogate pair.
    EXPECT_EQ(DecodeTextBody(Utf16(u"\U0001F3B9", false)), "\xF0\x9F\x8E\xB9");
}

} // namespace
