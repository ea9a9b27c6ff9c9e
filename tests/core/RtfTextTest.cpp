/*
 * Checks the conversion of RTF to a small set of rich text tags, and the helpers that recognise
 * RTF, count characters and take the words back out of rich text. RtfToRichText is compared with
 * its exact output for small documents. For the huge inputs RichTextWords first removes the tags,
 * so that only the surviving text is compared.
 */
#include "base/RtfText.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::base;

namespace {

struct RtfCase {
    const char* name;
    std::string rtf;
    // Expected output as UTF-8 bytes; C2 A0 is a no-break space. A literal is split where the next
    // character is a letter such as c, because a hex escape takes in all hex digits that follow
    // it.
    std::string richText;
};

class RtfToRichTextTest : public testing::TestWithParam<RtfCase> {};

// The comparison is exact, so the placing of tags counts too: where the format changes, the open
// tags are closed and those still needed are opened again, which keeps them from overlapping.
TEST_P(RtfToRichTextTest, KeepsTheWordsAndOnlyOurOwnTags) {
    EXPECT_EQ(RtfToRichText(GetParam().rtf), GetParam().richText);
}

// Leaves the outer group open, so the text appended to it must bring the last closing brace. The
// font name and the colours must not show up in the result.
const std::string Head = R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss Helvetica;}})"
                         R"({\colortbl;\red255\green0\blue0;})";

// A par ends a paragraph: two in a row leave an empty one, kept as a no-break space, but a single
// one at the end adds nothing. Unicode numbers may be negative 16-bit values: -4064 is 65536 -
// 4064 = F020. The pair -10180 and -8262 is D83C and DFBA, which join into the one character
// 1F3BA. The uc word says how many characters after a unicode word are its replacement: with uc2
// both hex characters are skipped, with uc0 none.
INSTANTIATE_TEST_SUITE_P(
    Documents, RtfToRichTextTest,
    testing::Values(
        RtfCase{"paragraphs, tables left out",
                Head + R"(\pard\f0\fs20 First.\par\par Second.\par})",
                "<p>First.</p><p>\xC2\xA0</p><p>Second.</p>"},
        RtfCase{"bold italic underline, nested groups restore the format",
                R"({\rtf1 a {\b b {\i c \ul d\ulnone} e} f\par})",
                "<p>a <b>b </b><b><i>c </i></b><b><i><u>d</u></i></b><b> e</b> f</p>"},
        RtfCase{"b0 and plain switch off", R"({\rtf1\b on\b0 off \i x\plain y})",
                "<p><b>on</b>off <i>x</i>y</p>"},
        RtfCase{"line and tab", R"({\rtf1 a\line b\tab c})",
                "<p>a<br>b\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0"
                "c</p>"},
        RtfCase{"hex characters in cp1252 by default", R"({\rtf1 caf\'e9 \'93q\'94 \'80})",
                "<p>caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC</p>"},
        RtfCase{"hex characters in the named code page", R"({\rtf1\ansi\ansicpg1251 \'c4\'e0})",
                "<p>\xD0\x94\xD0\xB0</p>"},
        RtfCase{"unicode with its replacement skipped", R"({\rtf1 \u233?t\u233\'e9!})",
                "<p>\xC3\xA9t\xC3\xA9!</p>"},
        RtfCase{"a run of blank lines keeps every one of them",
                R"({\rtf1 a\par\par\par\par b\par\par})",
                "<p>a</p><p>\xC2\xA0</p><p>\xC2\xA0</p><p>\xC2\xA0</p><p>b</p><p>\xC2\xA0</p>"},
        RtfCase{"uc sets how many characters replace",
                R"({\rtf1\uc2 \u8364\'80\'80 x\uc0 \u8364 y})",
                "<p>\xE2\x82\xAC x\xE2\x82\xACy</p>"},
        RtfCase{"unicode up to FFFF is the character, past it the replacement",
                R"({\rtf1 \u65535?\u65536?\u-1?\u70000?})",
                "<p>\xEF\xBF\xBF\xEF\xBF\xBD\xEF\xBF\xBF\xEF\xBF\xBD</p>"},
        RtfCase{"negative unicode and a surrogate pair", R"({\rtf1 \u-4064?\u-10180?\u-8262?})",
                "<p>\xEF\x80\xA0\xF0\x9F\x8E\xBA</p>"},
        RtfCase{"escaped symbols are text", R"({\rtf1 \{a\}\\b\~c})",
                "<p>{a}\\b\xC2\xA0"
                "c</p>"},
        RtfCase{"every character is escaped", R"({\rtf1 <script>alert("x")</script> & 'y'})",
                "<p>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;y&#39;</p>"},
        RtfCase{"star destinations, info and pictures left out",
                R"({\rtf1{\*\generator Writer;}{\info{\title T}}{\pict\pngblip 89504e47}Text})",
                "<p>Text</p>"},
        RtfCase{"field shows its result, not its instruction",
                R"({\rtf1{\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt site}}})",
                "<p>site</p>"},
        RtfCase{"unknown words are dropped, their text kept",
                R"({\rtf1\newthing42 kept \zzz-7 also})", "<p>kept also</p>"},
        RtfCase{"a destination word inside text hides nothing", R"({\rtf1 before \fonttbl after})",
                "<p>before after</p>"},
        RtfCase{"stray closing braces", R"(}}{\rtf1 a}} b})", "<p>a b</p>"},
        RtfCase{"unclosed groups at the end", R"({\rtf1 {\b a {\i b)",
                "<p><b>a </b><b><i>b</i></b></p>"},
        RtfCase{"cut off inside a word or escape", R"({\rtf1 text\'4)", "<p>text4</p>"},
        RtfCase{"backslash at the very end", "{\\rtf1 text\\", "<p>text</p>"},
        RtfCase{"line ends of the file are not text, an escaped one is a paragraph",
                "{\\rtf1 a\r\nb\\\nc}", "<p>ab</p><p>c</p>"},
        RtfCase{"blanks are kept", R"({\rtf1 a   b})",
                "<p>a \xC2\xA0\xC2\xA0"
                "b</p>"},
        RtfCase{"binary data is skipped by its length", "{\\rtf1 a\\bin3 {}x c}", "<p>a c</p>"},
        RtfCase{"utf-8 in the file stays, other bytes are read in the code page",
                "{\\rtf1 \xC3\xA9 \xE9}", "<p>\xC3\xA9 \xC3\xA9</p>"},
        RtfCase{"control characters become the replacement character",
                "{\\rtf1 a\x01"
                "b\\u7?c}",
                "<p>ab\xEF\xBF\xBD"
                "c</p>"},
        RtfCase{"a backslash before a character that is not ascii", "{\\rtf1 a\\\xC3\xA9}",
                "<p>a\xC3\xA9</p>"},
        RtfCase{"not rtf at all is still its text", "plain <text>", "<p>plain &lt;text&gt;</p>"}),
    RowNames([](const RtfCase& c) { return c.name; }));

TEST(RtfToRichText, DeepNestingAndLongWordsStayBoundedAndKeepTheText) {
    // At this depth, a parser that called itself for each group could run out of stack. The bold
    // word sits in the innermost group, and "after" follows once all the inner groups are closed.
    const std::string deep =
        "{\\rtf1 " + std::string(100'000, '{') + "\\b deep" + std::string(100'000, '}') + " after}";
    EXPECT_EQ(RichTextWords(RtfToRichText(deep)), "deep after\n");
    // Neither the length of the word nor a number too big for 32 bits may spill into the text; the
    // unknown word goes and x stays.
    const std::string longWord = "{\\rtf1 \\" + std::string(10'000, 'a') + "99999999999999 x}";
    EXPECT_EQ(RichTextWords(RtfToRichText(longWord)), "x\n");
    // The skip count is far larger than the text left: 65 gives A, then "bcd" is swallowed as its
    // replacement and the skipping ends with the document.
    const std::string bigSkip = "{\\rtf1 \\uc999999999 \\u65 bcd}";
    EXPECT_EQ(RichTextWords(RtfToRichText(bigSkip)), "A\n");
}

TEST(RtfText, RecognisesRtfAndCountsCharactersNotBytes) {
    EXPECT_TRUE(LooksLikeRtf("{\\rtf1\\ansi x}"));
    EXPECT_TRUE(LooksLikeRtf(" \r\n{\\rtf1}"));
    // Only blanks and line ends may come before the opening brace; other text in front makes it a
    // plain document.
    EXPECT_FALSE(LooksLikeRtf("PELORIN 4 LICENCE {\\rtf1}"));
    EXPECT_FALSE(LooksLikeRtf("<html>"));
    EXPECT_EQ(CharacterCount("abc"), 3u);
    EXPECT_EQ(CharacterCount("\xC3\xA9t\xC3\xA9"), 3u);    // "été": 5 bytes
    EXPECT_EQ(CharacterCount("\xF0\x9F\x8E\xBA\xFF"), 2u); // a 4-byte character, a stray byte
    // Each paragraph ends in a line feed, entities become characters again, and the no-break space
    // comes back as an ordinary blank.
    EXPECT_EQ(RichTextWords("<p><b>a &amp; b</b></p><p>c&lt;d&nbsp;e</p>"), "a & b\nc<d e\n");
}

} // namespace
