#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>
#include <vector>

// The lines of an INI text, kept as they are so that writing it back changes
// only what was written: comments, empty lines, line endings and lines this
// program does not understand stay where they were, byte for byte.
//
// A line whose trimmed text is "[name]" opens a section; a line with "=" sets
// the key in front of it (both sides trimmed, the key not empty); empty lines
// and lines starting with ";" or "#" carry nothing; every other line (an
// unfinished "[" header among them) is kept without meaning. Names compare without regard to ASCII
// letter case. A section that appears twice is one section; of a key written twice the first
// counts, as with the server's INI texts (IniText). Keys in front of the first section belong to
// the section "".
class IniDocument final {
  public:
    IniDocument() = default;
    // Splits at CR LF, LF or a lone CR; the text is UTF-8 without a byte order mark.
    explicit IniDocument(std::string_view text);

    [[nodiscard]] const std::string* find(std::string_view section, std::string_view key) const;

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
    enum class Kind { Other, Section, Key };
    struct Line {
        std::string raw;    // without its line ending
        std::string ending; // "\r\n", "\n", "\r", or "" for a last line without one
        Kind kind = Kind::Other;
        std::string section; // lower-cased name of the section the line is in
        std::string key;     // keys and sections: the name as spelt in the file
        std::string value;   // keys: the trimmed value

        // A key line of that section and key, both lower-cased.
        [[nodiscard]] bool is(const std::string& lowerSection, const std::string& lowerKey) const;
    };

    [[nodiscard]] static Line parse(std::string raw, std::string ending,
                                    const std::string& section);
    [[nodiscard]] size_t insertionPoint(const std::string& lowerSection) const;
    void insert(size_t at, std::string raw);

    std::vector<Line> lines_;
    // The ending of new lines: the file's first, else LF.
    std::string newline_ = "\n";
};
