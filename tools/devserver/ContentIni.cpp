/*
 * Parses INI text into sections kept in file order, with copies of their strings, then answers
 * lookups by linear search. The pointers it returns lead into the parsed object and last only
 * while it lives unchanged.
 */
#include "ContentIni.h"

namespace devserver {

namespace {
std::string_view trimmed(std::string_view s) {
    // Without the cast, a signed char would make UTF-8 bytes from 128 up negative, and they would
    // be trimmed as blanks.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}
} // namespace

ContentIni::ContentIni(std::string_view text) {
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string name(trimmed(line.substr(1, line.size() - 2)));
            // A repeated header reopens the earlier section, so its keys are added to that one.
            current = nullptr;
            for (Section& s : sections_)
                if (s.name == name)
                    current = &s;
            if (current == nullptr)
                current = &sections_.emplace_back(Section{name, {}});
            continue;
        }
        // Keys before the first header belong to no section and are dropped.
        if (current == nullptr)
            continue;
        std::size_t eq = line.find('=');
        // A line without "=" becomes a key with an empty value; "a=b=c" gives "a" and "b=c".
        std::string_view key = eq == std::string_view::npos ? line : line.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? "" : line.substr(eq + 1);
        current->values.emplace_back(std::string(trimmed(key)), std::string(trimmed(value)));
    }
}

const ContentIni::Section* ContentIni::section(std::string_view name) const {
    for (const Section& s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

const std::string* ContentIni::value(std::string_view section, std::string_view key) const {
    const Section* s = this->section(section);
    return s == nullptr ? nullptr : findValue(*s, key);
}

const std::string* findValue(const ContentIni::Section& section, std::string_view key) {
    // Duplicate keys are all kept, and the first one wins here.
    for (const auto& [k, v] : section.values)
        if (k == key)
            return &v;
    return nullptr;
}

} // namespace devserver
