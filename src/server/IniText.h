#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::server {

// A read-only INI text parsed from memory: the locations, catalog and manifest
// answers of the account server and their offline copies, and the content
// files of the dev server.
//
// The lines read as the settings files' do (IniDocument): trimmed; empty lines
// and lines starting with ";" carry nothing; "[name]" opens a section; any
// other line is split at its first "=" into a key and a value, both trimmed,
// and carries nothing without one. A byte order mark in front is dropped.
// Keys in front of the first section belong to the section "", which is
// listed among the sections only when a "[]" header names it.
//
// Section and key names match without regard to ASCII letter case. A section
// that appears twice is one section, listed where it first appeared; of a key
// written twice in a section the first value counts. No size cap here: the
// texts were capped when they were fetched or read.
class IniText final {
  public:
    IniText() = default;
    explicit IniText(std::string_view text);

    // Section names in the order of their first appearance, spelt as there.
    [[nodiscard]] const std::vector<std::string>& sections() const { return names_; }
    [[nodiscard]] bool hasSection(const std::string& section) const;
    [[nodiscard]] bool hasKey(const std::string& section, const std::string& key) const;

    [[nodiscard]] std::string readString(const std::string& section, const std::string& key,
                                         const std::string& def) const;
    // Decimal, or hexadecimal behind "0x" or "$"; a missing key or a value that
    // is not a 32-bit integer gives def.
    [[nodiscard]] int32_t readInt(const std::string& section, const std::string& key,
                                  int32_t def) const;
    // An integer: 0 is false, any other is true; not an integer gives def.
    [[nodiscard]] bool readBool(const std::string& section, const std::string& key, bool def) const;

    // The keys of a section with their values, in the order of their first
    // appearance, each key spelt as there and holding the value that counts;
    // empty for a missing section.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>>
    entries(const std::string& section) const;

  private:
    struct Section {
        std::vector<std::pair<std::string, std::string>> entries;
        // Lower-cased key -> position in entries.
        std::map<std::string, std::size_t> index;
    };

    [[nodiscard]] const std::string* find(const std::string& section, const std::string& key) const;

    std::vector<std::string> names_;
    // Keyed by the lower-cased names.
    std::map<std::string, Section> sections_;
};

// The integer rules of IniText on a whole, already trimmed value: an optional
// sign, then decimal digits or hexadecimal digits behind "0x"/"0X"/"$".
// Hexadecimal values take up to 32 bits and wrap like a 32-bit register
// ("0xFFFFFFFF" is -1); decimal values must fit a 32-bit signed integer.
[[nodiscard]] std::optional<int32_t> ParseIniInteger(std::string_view text);

} // namespace pelorin::server
