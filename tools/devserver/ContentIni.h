#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

// The content folder's small INI files, read the way the manager reads the
// server's texts: lines trimmed, ";" starts a comment line, "[name]" opens a
// section, anything else is a key and a value split at the first "=". Values
// may therefore hold "=" (account identifiers do).
class ContentIni final {
  public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;
    };

    ContentIni() = default;
    explicit ContentIni(std::string_view text);

    [[nodiscard]] const std::vector<Section>& sections() const { return sections_; }
    [[nodiscard]] const Section* section(std::string_view name) const;
    // Null when the section or the key is missing.
    [[nodiscard]] const std::string* value(std::string_view section, std::string_view key) const;

  private:
    std::vector<Section> sections_;
};

[[nodiscard]] const std::string* findValue(const ContentIni::Section& section,
                                           std::string_view key);

} // namespace devserver
