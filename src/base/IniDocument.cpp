/*
 * Keeps an INI text as one growing buffer and an ordered list of pieces of it, and edits the list
 * rather than the text. Parsing cuts the text once; later lookups read names and values again from
 * the pieces. A change appends the new line to the buffer and points the list at it, leaving the
 * replaced bytes behind unused. Sections are compared by number, with a map from lower-cased name
 * to number that only grows. Writing out joins the pieces in list order, so the list alone decides
 * what the document says.
 */
#include "base/IniDocument.h"

#include "base/TextEncoding.h"
#include "base/TextUtil.h"

#include <algorithm>

namespace pelorin::base {

namespace {

// Control characters (CR and LF among them; only the tab is harmless) and the
// Unicode line and paragraph ends: a reader that splits lines at any of them
// would see the rest of the value as a line of its own.
bool EndsALine(std::string_view text) {
    for (char c : text) {
        // Bytes of UTF-8 letters are negative where char is signed and would pass for control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            return true;
    }
    for (std::string_view end : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        if (text.find(end) != std::string_view::npos)
            return true;
    return false;
}

// The problem functions return the end of a sentence that set begins, as in "the key name of
// Main/a=b holds an equals sign". An empty string means no problem.
std::string TextProblem(std::string_view text) {
    if (EndsALine(text))
        return "holds a line break or control character";
    if (!IsValidUtf8(text))
        return "is not UTF-8 text";
    return {};
}

std::string NameProblem(std::string_view name) {
    if (name.empty())
        return "is empty";
    if (Trim(name) != name)
        return "has blanks around it";
    return TextProblem(name);
}

std::string SectionNameProblem(std::string_view name) {
    if (std::string problem = NameProblem(name); !problem.empty())
        return problem;
    if (name.find_first_of("[]") != std::string_view::npos)
        return "holds a square bracket";
    return {};
}

std::string KeyNameProblem(std::string_view name) {
    if (std::string problem = NameProblem(name); !problem.empty())
        return problem;
    if (name.find('=') != std::string_view::npos)
        return "holds an equals sign";
    // ";" and "[" would read back as a comment or a header; "#" reads back
    // here, but other readers of the file (the product) may take it for a
    // comment.
    if (name.front() == ';' || name.front() == '#' || name.front() == '[')
        return "starts like a comment or a section";
    return {};
}

// Trim without a copy: blanks and control characters off both ends.
std::string_view TrimView(std::string_view text) {
    // Compared as unsigned, so that the bytes of non-ASCII letters, negative in a signed char, are
    // not cut off as blanks.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    return text;
}

bool EqualsLowered(std::string_view text, std::string_view lower) {
    // Only text is folded, so lower must already be in lower case: "Volume" matches "volume", but
    // not the other way round. Folding in place spares a copy for each line compared.
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// What one line means: a section header with its name, a key with its name
// and value (all trimmed), or nothing.
struct Meaning {
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    // Both views point into the text given to MeaningOf and are valid only as long as it is.
    std::string_view name;
    std::string_view value;
};

Meaning MeaningOf(std::string_view raw) {
    // The order of the tests decides: "; a=b" is dropped before its "=" is seen, and "[a=b]" is a
    // section, not a key. The split is at the first "=", so " Path = x=y " gives the key "Path"
    // with the value "x=y".
    const std::string_view trimmed = TrimView(raw);
    if (trimmed.empty() || trimmed.front() == ';')
        return {};
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']')
        return {Meaning::Kind::Section, TrimView(trimmed.substr(1, trimmed.size() - 2)), {}};
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos || TrimView(trimmed.substr(0, eq)).empty())
        return {};
    return {Meaning::Kind::Key, TrimView(trimmed.substr(0, eq)), TrimView(trimmed.substr(eq + 1))};
}

// The piece without the line ending at its end.
std::string_view WithoutEnding(std::string_view piece) {
    // CR LF is tested first, or its CR would stay behind. At most one ending goes, so "; a\n\n"
    // keeps its first break.
    if (piece.ends_with("\r\n"))
        piece.remove_suffix(2);
    else if (piece.ends_with('\n') || piece.ends_with('\r'))
        piece.remove_suffix(1);
    return piece;
}

} // namespace

IniDocument::IniDocument(std::string_view text) : buffer_(text) {
    // One pass over the text; lines without meaning in a row become one run.
    std::uint32_t section = 0;
    // newline_ starts out as LF, so its content cannot tell whether an ending has been seen yet.
    bool endingKnown = false;
    // The text "a=1\r\n\r\n; x\r\n[S]" becomes three pieces: a key at 0 of length 5 in section 0,
    // a run at 5 of length 2 that grows to 7, and a header at 12 of length 3 with section number
    // 1.
    for (std::size_t pos = 0; pos < buffer_.size();) {
        std::size_t end = buffer_.find_first_of("\r\n", pos);
        std::size_t endingLength = 0;
        if (end == std::string::npos)
            end = buffer_.size();
        else
            endingLength = buffer_.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        if (endingLength != 0 && !endingKnown) {
            newline_ = buffer_.substr(end, endingLength);
            endingKnown = true;
        }
        const Meaning meaning = MeaningOf(std::string_view(buffer_).substr(pos, end - pos));
        const std::size_t length = end + endingLength - pos;
        if (meaning.kind == Meaning::Kind::Section) {
            section = sectionIndex(ToLower(std::string(meaning.name)));
            lines_.push_back({pos, length, section, Kind::Section});
        } else if (meaning.kind == Meaning::Kind::Key) {
            lines_.push_back({pos, length, section, Kind::Key});
        } else if (!lines_.empty() && lines_.back().kind == Kind::Other) {
            // The last piece ends exactly at pos, so a greater length is enough to take this line
            // in. The section is the same too, as a header would have ended the run.
            lines_.back().length += length;
        } else {
            lines_.push_back({pos, length, section, Kind::Other});
        }
        pos = end + endingLength;
    }
}

std::string_view IniDocument::piece(const Line& line) const {
    return std::string_view(buffer_).substr(line.start, line.length);
}

std::string_view IniDocument::lastRaw(const Line& line) const {
    const std::string_view text = WithoutEnding(piece(line));
    // A run may hold several lines: "; a\n\n; b\n" gives "; b", and "; a\n\n" gives an empty text,
    // which set reads as an empty line at the end.
    const std::size_t previousEnd = text.find_last_of("\r\n");
    return previousEnd == std::string_view::npos ? text : text.substr(previousEnd + 1);
}

std::uint32_t IniDocument::sectionIndex(const std::string& lowerName) {
    // The map starts with "" as number 0 and loses no entries, so its size is the next free
    // number. A known name keeps the number it has.
    const auto at =
        sectionIndex_.try_emplace(lowerName, static_cast<std::uint32_t>(sectionIndex_.size()))
            .first;
    return at->second;
}

std::optional<std::uint32_t> IniDocument::findSection(const std::string& lowerName) const {
    const auto at = sectionIndex_.find(lowerName);
    if (at == sectionIndex_.end())
        return std::nullopt;
    return at->second;
}

bool IniDocument::is(const Line& line, std::uint32_t section, std::string_view lowerKey) const {
    // Kind and section are compared first, so only key lines of the right section are parsed
    // again.
    return line.kind == Kind::Key && line.section == section &&
           EqualsLowered(MeaningOf(WithoutEnding(piece(line))).name, lowerKey);
}

std::optional<std::string> IniDocument::find(std::string_view section, std::string_view key) const {
    const std::optional<std::uint32_t> index = findSection(ToLower(std::string(section)));
    if (!index)
        return std::nullopt;
    const std::string lowerKey = ToLower(std::string(key));
    // The value is returned as a copy, because a view into buffer_ could dangle after the next
    // change.
    for (const Line& line : lines_)
        if (is(line, *index, lowerKey))
            return std::string(MeaningOf(WithoutEnding(piece(line))).value);
    return std::nullopt;
}

void IniDocument::forEach(const std::function<void(const Entry&)>& visit) const {
    // visit must not change this document, since that could move both lines_ and buffer_ during
    // the loop.
    for (const Line& line : lines_) {
        if (line.kind == Kind::Other)
            continue;
        const Meaning meaning = MeaningOf(WithoutEnding(piece(line)));
        visit(Entry{line.kind == Kind::Section, meaning.name, meaning.value});
    }
}

Status IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string where = std::string(section) + "/" + std::string(key);
    if (std::string problem = SectionNameProblem(section); !problem.empty())
        return Status::Error("the section name of " + where + " " + problem);
    if (std::string problem = KeyNameProblem(key); !problem.empty())
        return Status::Error("the key name of " + where + " " + problem);
    if (std::string problem = TextProblem(value); !problem.empty())
        return Status::Error("the value for " + where + " " + problem);
    // Reading trims the value: "/Users/me/Music " would come back as another folder.
    if (Trim(value) != value)
        return Status::Error("the value for " + where + " has blanks around it");

    // A new section gets its number only after the checks above, so a refused call leaves nothing
    // behind.
    const std::uint32_t index = sectionIndex(ToLower(std::string(section)));
    const std::string lowerKey = ToLower(std::string(key));
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // A copy, because the section number is still needed after the erase.
        const Line line = lines_[i];
        if (!is(line, index, lowerKey))
            continue;
        // The file's spelling of the key stays; readers ignore case anyway.
        const std::string_view text = piece(line);
        const std::string_view raw = WithoutEnding(text);
        // The new line and its ending are strings of their own: the views point into buffer_,
        // which add may move. Setting "volume" to 5 turns "Volume = 3\r\n" into "Volume=5\r\n".
        const std::string replaced = std::string(MeaningOf(raw).name) + "=" + std::string(value);
        const std::string ending(text.substr(raw.size()));
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        add(i, replaced, ending, line.section);
        return {};
    }
    const std::string entry = std::string(key) + "=" + std::string(value);
    // Zero can stand for a section without lines, as an insertion point lies behind a header or
    // key and is at least 1.
    if (std::size_t at = insertionPoint(index); at != 0) {
        insert(at, entry);
        return {};
    }
    // An empty line sets the new section apart unless one is there or the document is empty:
    // "a=1\n" becomes "a=1\n\n[S]\nk=v\n".
    if (!lines_.empty() && !TrimView(lastRaw(lines_.back())).empty())
        insert(lines_.size(), "");
    insert(lines_.size(), "[" + std::string(section) + "]");
    insert(lines_.size(), entry);
    return {};
}

std::size_t IniDocument::insertionPoint(std::uint32_t section) const {
    // After the section's last key, so that the empty lines and comments in
    // front of the next section stay there; else right below its header.
    std::size_t header = 0;
    // Going upwards meets the last key first, also when the section appears twice. Without a key
    // the walk goes on to the top, so header ends up behind the section's first header.
    for (std::size_t i = lines_.size(); i-- > 0;) {
        const Line& line = lines_[i];
        if (line.section != section)
            continue;
        if (line.kind == Kind::Key)
            return i + 1;
        if (line.kind == Kind::Section)
            header = i + 1;
    }
    return header;
}

void IniDocument::add(std::size_t at, std::string_view raw, std::string_view ending,
                      std::uint32_t section) {
    // Neither raw nor ending may point into buffer_, because the first append can move it.
    const Meaning meaning = MeaningOf(raw);
    // The start is taken before the append, since the new bytes begin at the present end of the
    // buffer.
    Line line{buffer_.size(), raw.size() + ending.size(), section, Kind::Other};
    if (meaning.kind == Meaning::Kind::Section) {
        line.kind = Kind::Section;
        // set adds headers only at the end, so no line behind one needs a new section number.
        line.section = sectionIndex(ToLower(std::string(meaning.name)));
    } else if (meaning.kind == Meaning::Kind::Key) {
        line.kind = Kind::Key;
    }
    buffer_.append(raw).append(ending);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
}

void IniDocument::insert(std::size_t at, std::string_view raw) {
    std::string_view ending = newline_;
    if (at == lines_.size() && !lines_.empty()) {
        const Line last = lines_.back();
        const std::string_view text = piece(last);
        // In "[S]\na=1" a new "b=2" goes last: "a=1\n" is written at 7 with length 4, and "b=2"
        // follows at 11 without an ending.
        if (WithoutEnding(text).size() == text.size()) {
            // The file ended without a line break; it still does after the new
            // line. The last piece is copied with the break added.
            const std::string withBreak = std::string(text) + newline_;
            lines_.back() = Line{buffer_.size(), withBreak.size(), last.section, last.kind};
            buffer_.append(withBreak);
            ending = {};
        }
    }
    // The new line belongs to the section of the line above it, which is how the entry after a new
    // header gets its number. Position 0 occurs only in an empty document.
    const std::uint32_t section = at > 0 ? lines_[at - 1].section : 0;
    add(at, raw, ending, section);
}

bool IniDocument::remove(std::string_view section, std::string_view key) {
    const std::optional<std::uint32_t> index = findSection(ToLower(std::string(section)));
    if (!index)
        return false;
    const std::string lowerKey = ToLower(std::string(key));
    // Every copy of the key goes; if only the first went, the second would begin to count.
    return std::erase_if(lines_, [&](const Line& line) { return is(line, *index, lowerKey); }) > 0;
}

std::string IniDocument::text() const {
    std::string out;
    for (const Line& line : lines_)
        out.append(piece(line));
    return out;
}

} // namespace pelorin::base
