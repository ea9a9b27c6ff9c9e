#include "base/RtfText.h"

#include "base/TextEncoding.h"
#include "base/WindowsCodePage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace pelorin::base {

namespace {

// Groups nested deeper than this share the innermost kept state: a document
// of nothing but "{" must not grow a stack without end.
constexpr std::size_t MaxDepth = 256;
constexpr std::size_t MaxWordLetters = 32;
constexpr std::size_t MaxParameterDigits = 10;
// U+00A0 as it is: rich text keeps it where it folds blanks, and it is
// shorter than its entity.
const std::string NoBreakSpace = "\xC2\xA0";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Groups whose content is not text of the document.
bool IsSkippedDestination(std::string_view word) {
    static constexpr std::string_view skipped[] = {
        "fonttbl", "colortbl",   "stylesheet", "info",         "pict",
        "object",  "header",     "headerl",    "headerr",      "headerf",
        "footer",  "footerl",    "footerr",    "footerf",      "footnote",
        "fldinst", "themedata",  "datastore",  "listtable",    "listoverridetable",
        "rsidtbl", "generator",  "xmlnstbl",   "latentstyles", "colorschememapping",
        "revtbl",  "filetbl",    "pn",         "pntext",       "bkmkstart",
        "bkmkend", "nonshppict", "shp",        "template",     "userprops",
        "mmathPr", "pgdsctbl"};
    return std::find(std::begin(skipped), std::end(skipped), word) != std::end(skipped);
}

struct Format {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const Format&) const = default;
};

struct GroupState {
    Format format;
    int unicodeSkip = 1; // \ucN: characters that stand in for each \uN
    bool skipped = false;
};

class Converter {
  public:
    explicit Converter(std::string_view rtf) : in_(rtf.substr(0, MaxRtfInputBytes)) {}

    std::string run() {
        stack_.push_back({});
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                openGroup();
            } else if (c == '}') {
                ++pos_;
                closeGroup();
            } else if (c == '\\') {
                ++pos_;
                control();
            } else if (c == '\r' || c == '\n') {
                ++pos_; // line ends of the file are not text
            } else {
                rawCharacter();
            }
        }
        endParagraph(false);
        return std::move(out_);
    }

  private:
    GroupState& state() { return stack_.back(); }

    void openGroup() {
        pendingSkip_ = 0;
        if (stack_.size() < MaxDepth)
            stack_.push_back(state());
        else
            ++overflow_;
        groupStart_ = true;
    }

    void closeGroup() {
        pendingSkip_ = 0;
        groupStart_ = false;
        if (overflow_ > 0)
            --overflow_;
        else if (stack_.size() > 1) // a stray "}" closes nothing
            stack_.pop_back();
    }

    // A character that stands in for the \uN before it is dropped.
    bool skippingReplacement() {
        if (pendingSkip_ == 0)
            return false;
        --pendingSkip_;
        return true;
    }

    void rawCharacter() {
        groupStart_ = false;
        const std::uint8_t byte = static_cast<std::uint8_t>(in_[pos_]);
        if (byte < 0x80) {
            ++pos_;
            if (skippingReplacement())
                return;
            if (byte >= 0x20)
                text(byte);
            else if (byte == '\t')
                text(U'\t');
            return;
        }
        // The served text is UTF-8 as a rule; bytes that are not are read in
        // the document's code page.
        if (std::optional<Utf8Character> ch = DecodeUtf8At(in_, pos_)) {
            pos_ += ch->length;
            if (!skippingReplacement())
                text(ch->codePoint);
            return;
        }
        ++pos_;
        if (!skippingReplacement())
            text(FromWindowsCodePage(byte, codePage_));
    }

    void control() {
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (IsLetter(c)) {
            controlWord();
            return;
        }
        ++pos_;
        const bool atGroupStart = groupStart_;
        groupStart_ = false;
        switch (c) {
        case '\'': {
            const int hi = pos_ < in_.size() ? HexValue(in_[pos_]) : -1;
            const int lo = pos_ + 1 < in_.size() ? HexValue(in_[pos_ + 1]) : -1;
            if (hi < 0 || lo < 0)
                return; // not a character: dropped
            pos_ += 2;
            if (!skippingReplacement())
                text(FromWindowsCodePage(static_cast<std::uint8_t>(hi * 16 + lo), codePage_));
            return;
        }
        case '*':
            // An optional destination: a reader that does not know it skips it.
            if (atGroupStart && overflow_ == 0)
                state().skipped = true;
            return;
        case '\r':
        case '\n':
            if (!skippingReplacement())
                endParagraph(true);
            return;
        case '~':
            if (!skippingReplacement())
                text(0x00A0);
            return;
        case '_':
            if (!skippingReplacement())
                text(0x2011);
            return;
        case '-': // an optional hyphen: a place to break, not a character
            (void)skippingReplacement();
            return;
        default: // \\, \{, \} and any other symbol stand for themselves
            if (static_cast<unsigned char>(c) >= 0x80) {
                --pos_; // a stray backslash before a character: the character stays
                return;
            }
            if (!skippingReplacement())
                text(static_cast<unsigned char>(c) < 0x80 ? static_cast<char32_t>(c) : U'\uFFFD');
            return;
        }
    }

    void controlWord() {
        const std::size_t start = pos_;
        while (pos_ < in_.size() && IsLetter(in_[pos_]) && pos_ - start < MaxWordLetters)
            ++pos_;
        const std::string_view word = in_.substr(start, pos_ - start);
        // A word longer than any RTF word: its remaining letters are dropped
        // with it.
        while (pos_ < in_.size() && IsLetter(in_[pos_]))
            ++pos_;
        bool hasParameter = false;
        bool negative = false;
        std::int64_t parameter = 0;
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
            IsDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        const std::size_t digits = pos_;
        while (pos_ < in_.size() && IsDigit(in_[pos_])) {
            if (pos_ - digits < MaxParameterDigits)
                parameter = parameter * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        hasParameter = pos_ > digits;
        if (negative)
            parameter = -parameter;
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_; // the delimiter belongs to the word
        const bool atGroupStart = groupStart_;
        groupStart_ = false;
        apply(word, hasParameter, parameter, atGroupStart);
    }

    void apply(std::string_view word, bool hasParameter, std::int64_t parameter,
               bool atGroupStart) {
        const bool on = !hasParameter || parameter != 0;
        if (word == "bin") {
            // Binary data: its bytes are no text, whatever they look like.
            const std::size_t skip =
                static_cast<std::size_t>(std::clamp<std::int64_t>(parameter, 0, in_.size()));
            pos_ = std::min(in_.size(), pos_ + skip);
            return;
        }
        if (word == "u") {
            unicode(parameter);
            return;
        }
        // Any other word in the place of a \uN's replacement counts as one.
        if (skippingReplacement())
            return;
        // A destination opens its group; the same word elsewhere is taken as
        // unknown, so that a misplaced one cannot hide the rest of the text.
        if (IsSkippedDestination(word)) {
            if (atGroupStart && overflow_ == 0)
                state().skipped = true;
            return;
        }
        if (word == "par" || word == "sect" || word == "page" || word == "row")
            endParagraph(true);
        else if (word == "line")
            lineBreak();
        else if (word == "tab" || word == "cell")
            text(U'\t');
        else if (word == "b")
            state().format.bold = on;
        else if (word == "i")
            state().format.italic = on;
        else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw")
            state().format.underline = on;
        else if (word == "ulnone")
            state().format.underline = false;
        else if (word == "plain")
            state().format = {};
        else if (word == "uc")
            state().unicodeSkip = static_cast<int>(std::clamp<std::int64_t>(parameter, 0, 16));
        else if (word == "ansicpg")
            codePage_ = static_cast<int>(parameter);
        else if (word == "emdash")
            text(0x2014);
        else if (word == "endash")
            text(0x2013);
        else if (word == "bullet")
            text(0x2022);
        else if (word == "lquote")
            text(0x2018);
        else if (word == "rquote")
            text(0x2019);
        else if (word == "ldblquote")
            text(0x201C);
        else if (word == "rdblquote")
            text(0x201D);
        else if (word == "emspace" || word == "enspace" || word == "qmspace")
            text(U' ');
        // Every other word sets something a plain text box does not show.
    }

    void unicode(std::int64_t parameter) {
        // Written as a signed 16-bit number: -4064 is U+F020.
        std::int64_t value = parameter < 0 ? parameter + 65536 : parameter;
        if (value < 0 || value > 0xFFFF)
            value = 0xFFFD;
        const char32_t unit = static_cast<char32_t>(value);
        if (!state().skipped) {
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (highSurrogate_ != 0)
                    text(0xFFFD);
                highSurrogate_ = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (highSurrogate_ != 0) {
                    const char32_t high = highSurrogate_;
                    highSurrogate_ = 0;
                    text(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                } else {
                    text(0xFFFD);
                }
            } else {
                text(unit);
            }
        }
        pendingSkip_ = state().unicodeSkip;
    }

    void text(char32_t ch) {
        if (state().skipped)
            return;
        if (highSurrogate_ != 0) {
            highSurrogate_ = 0;
            appendCharacter(0xFFFD);
        }
        appendCharacter(ch);
    }

    void appendCharacter(char32_t ch) {
        setFormat(state().format);
        switch (ch) {
        case U'&':
            paragraph_ += "&amp;";
            break;
        case U'<':
            paragraph_ += "&lt;";
            break;
        case U'>':
            paragraph_ += "&gt;";
            break;
        case U'"':
            paragraph_ += "&quot;";
            break;
        case U'\'':
            paragraph_ += "&#39;";
            break;
        case U'\t':
            paragraph_ += NoBreakSpace + NoBreakSpace + NoBreakSpace + NoBreakSpace;
            break;
        case U' ':
            // Rich text folds runs of blanks into one; the document's stay.
            paragraph_ += lastWasBlank_ ? NoBreakSpace : " ";
            lastWasBlank_ = true;
            return;
        default:
            if (ch < 0x20 || ch == 0x7F || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF)
                ch = 0xFFFD;
            AppendUtf8(paragraph_, ch);
            break;
        }
        lastWasBlank_ = false;
    }

    void lineBreak() {
        if (state().skipped)
            return;
        setFormat(state().format);
        paragraph_ += "<br>";
        lastWasBlank_ = false;
    }

    // Closes the tags of the run so far and opens those of the next one.
    void setFormat(const Format& format) {
        if (format == shown_)
            return;
        closeTags();
        if (format.bold)
            paragraph_ += "<b>";
        if (format.italic)
            paragraph_ += "<i>";
        if (format.underline)
            paragraph_ += "<u>";
        shown_ = format;
    }

    void closeTags() {
        if (shown_.underline)
            paragraph_ += "</u>";
        if (shown_.italic)
            paragraph_ += "</i>";
        if (shown_.bold)
            paragraph_ += "</b>";
        shown_ = {};
    }

    // explicitEnd: a \par, which makes a paragraph even when it is empty
    // (the blank line between two paragraphs).
    void endParagraph(bool explicitEnd) {
        if (!explicitEnd && paragraph_.empty())
            return;
        if (explicitEnd && state().skipped)
            return;
        closeTags();
        // An empty paragraph is a blank line; rich text would drop it.
        out_ += "<p>" + (paragraph_.empty() ? NoBreakSpace : paragraph_) + "</p>";
        paragraph_.clear();
        lastWasBlank_ = false;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<GroupState> stack_;
    std::size_t overflow_ = 0; // groups opened past MaxDepth
    bool groupStart_ = false;  // nothing read yet in the group just opened
    int pendingSkip_ = 0;
    int codePage_ = 1252;
    char32_t highSurrogate_ = 0;
    Format shown_;
    bool lastWasBlank_ = false;
    std::string paragraph_;
    std::string out_;
};

} // namespace

bool LooksLikeRtf(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && text.substr(start, 5) == "{\\rtf";
}

std::string RtfToRichText(std::string_view rtf) {
    return Converter(rtf).run();
}

std::string RichTextWords(std::string_view richText) {
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
        {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
    std::string words;
    std::size_t i = 0;
    while (i < richText.size()) {
        const char c = richText[i];
        if (c == '<') {
            const std::size_t end = richText.find('>', i);
            if (end == std::string_view::npos)
                break;
            const std::string_view tag = richText.substr(i, end - i + 1);
            if (tag == "</p>" || tag == "<br>")
                words += '\n';
            i = end + 1;
            continue;
        }
        if (c == '&') {
            bool known = false;
            for (const auto& [entity, character] : entities) {
                if (richText.substr(i, entity.size()) == entity) {
                    words += character;
                    i += entity.size();
                    known = true;
                    break;
                }
            }
            if (known)
                continue;
        }
        words += c;
        ++i;
    }
    return words;
}

std::size_t CharacterCount(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++count) {
        const std::optional<Utf8Character> ch = DecodeUtf8At(utf8, i);
        i += ch ? ch->length : 1;
    }
    return count;
}

} // namespace pelorin::base
