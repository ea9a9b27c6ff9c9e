#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelorin::base {

// The lines of an INI text, kept as they are so that writing it back changes
// only what was written: comments, empty lines, line endings and lines this
// program does not understand stay where they were, byte for byte.
//
// The one reading of INI text, for the settings files and (through IniText)
// the server's texts: a line whose trimmed text is "[name]" opens a section;
// empty lines and lines starting with ";" carry nothing; any other line with
// "=" sets the key in front of it (both sides trimmed, the key not empty);
// every other line is kept without meaning. Names compare without regard to
// ASCII letter case. A section that appears twice is one section; of a key
// written twice the first counts. Keys in front of the first section belong
// to the section "".
class IniDocument final {
  public:
    IniDocument() = default;
    // Splits at CR LF, LF or a lone CR; the text is UTF-8 without a byte order mark.
    explicit IniDocument(std::string_view text);

    [[nodiscard]] std::optional<std::string> find(std::string_view section,
                                                  std::string_view key) const;

    // A line that means something: a section header with its name, or a key
    // with its name and value, all trimmed and spelt as written.
    struct Entry {
        bool header = false;
        std::string_view name;
        std::string_view value;
    };
    // Every header and key line in the order of the text, for readers of the
    // whole text; the views are valid until the document changes.
    void forEach(const std::function<void(const Entry&)>& visit) const;

    // Changes the key's first line to "key=value" (keeping the key's spelling),
    // or adds that line after the section's last key, or adds the section at
    // the end. Refuses, and changes nothing, when a name or the value would not
    // read back as the same key and value: names and values with blanks around
    // them, section names with "[" or "]", key names with "=" or starting with
    // ";", "#" or "[", and anything holding a character that ends a line or is
    // not UTF-8.
    [[nodiscard]] Status set(std::string_view section, std::string_view key,
                             std::string_view value);
    // Deletes every line of the key; false when there was none.
    bool remove(std::string_view section, std::string_view key);

    [[nodiscard]] std::string text() const;

  private:
    enum class Kind : unsigned char { Other, Section, Key };
    // A line, or a run of lines without meaning, as a piece of buffer_ with
    // its line endings. Lines keep no strings of their own: names and values
    // are read from the piece when asked for, so a file of a million empty
    // lines (one run) or short keys costs little more than its own size.
    struct Line {
        std::size_t start = 0;     // in buffer_
        std::size_t length = 0;    // line endings included
        std::uint32_t section = 0; // sectionIndex_ number of the section the line is in
        Kind kind = Kind::Other;
    };

    [[nodiscard]] std::string_view piece(const Line& line) const;
    // The line's text without its ending (a run's last line).
    [[nodiscard]] std::string_view lastRaw(const Line& line) const;
    // A key line of that section and key, both lower-cased.
    [[nodiscard]] bool is(const Line& line, std::uint32_t section, std::string_view lowerKey) const;
    // The number of a lower-cased section name, given when new.
    [[nodiscard]] std::uint32_t sectionIndex(const std::string& lowerName);
    [[nodiscard]] std::optional<std::uint32_t> findSection(const std::string& lowerName) const;
    // Appends raw and ending to buffer_ and adds the line it makes, in the
    // section given unless it is a header itself, at position at.
    void add(std::size_t at, std::string_view raw, std::string_view ending, std::uint32_t section);
    [[nodiscard]] std::size_t insertionPoint(std::uint32_t section) const;
    void insert(std::size_t at, std::string_view raw);

    std::string buffer_;
    std::vector<Line> lines_;
    std::unordered_map<std::string, std::uint32_t> sectionIndex_{{std::string(), 0}};
    // The ending of new lines: the file's first, else LF.
    std::string newline_ = "\n";
};

} // namespace pelorin::base
