/*
 * Parses an INI text once into sections and serves every later lookup from maps keyed by
 * lower-cased names. The constructor does all the writing; the readers go through one lookup and
 * differ in how they convert the value and fall back to def. Numbers pass through ParseIniInteger,
 * which settles sign, base and range before the digits are read.
 */
#include "server/IniText.h"

#include "base/IniDocument.h"
#include "base/TextUtil.h"

#include <set>

namespace pelorin::server {

namespace {

// Gives nothing for empty text, a foreign character or a value above limit. The limit is tested
// after every digit, so with limits of at most 32 bits the 64-bit value cannot overflow, however
// long the text is.
std::optional<uint32_t> parseDigits(std::string_view digits, uint32_t base, uint64_t limit) {
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * base + d;
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

std::optional<int32_t> ParseIniInteger(std::string_view text) {
    bool negative = false;
    // One sign at most is taken off; in "+-5" the second one reaches parseDigits and makes the
    // text invalid.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool hex = false;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        hex = true;
        text.remove_prefix(2);
    } else if (text.starts_with("$")) {
        hex = true;
        text.remove_prefix(1);
    }
    // Unsigned arithmetic keeps the wrap of hexadecimal values well defined.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    // The negative decimal limit is one larger than the positive one, so "-2147483648" is accepted
    // and "2147483648" is not.
    auto magnitude = parseDigits(text, hex ? 16 : 10, limit);
    if (!magnitude)
        return std::nullopt;
    // Negation wraps modulo 2^32: "-5" becomes 0xFFFFFFFB, which the cast turns into -5.
    uint32_t bits = negative ? 0u - *magnitude : *magnitude;
    return static_cast<int32_t>(bits);
}

IniText::IniText(std::string_view text) {
    // A byte order mark in front of the first section would hide it.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    // The document reads the lines; kept here is an index for the many
    // lookups of a scan.
    std::set<std::string> listed;
    Section* current = nullptr;
    base::IniDocument(text).forEach([&](const base::IniDocument::Entry& entry) {
        if (entry.header) {
            std::string lower = base::ToLower(std::string(entry.name));
            // Only the first spelling of a section enters the list; a later "[Main]" after
            // "[MAIN]" adds no name.
            if (listed.insert(lower).second)
                names_.emplace_back(entry.name);
            // Pointers to map elements stay valid while other sections are added, so current can
            // be kept between entries. A repeated header leads back to the section already begun.
            current = &sections_[lower];
            return;
        }
        // This creates the "" section without listing it, so hasSection("") is true while
        // sections() does not show it.
        if (current == nullptr)
            current = &sections_[std::string()];
        // The index stores the position the entry is about to take, so the append must follow
        // directly. For a duplicate key neither the index nor the entries change.
        if (current->index
                .try_emplace(base::ToLower(std::string(entry.name)), current->entries.size())
                .second)
            current->entries.emplace_back(std::string(entry.name), std::string(entry.value));
    });
}

// The result points into this object and is valid only as long as the object lives unchanged.
const std::string* IniText::find(const std::string& section, const std::string& key) const {
    auto s = sections_.find(base::ToLower(section));
    if (s == sections_.end())
        return nullptr;
    auto k = s->second.index.find(base::ToLower(key));
    return k == s->second.index.end() ? nullptr : &s->second.entries[k->second].second;
}

bool IniText::hasSection(const std::string& section) const {
    return sections_.contains(base::ToLower(section));
}

bool IniText::hasKey(const std::string& section, const std::string& key) const {
    return find(section, key) != nullptr;
}

std::string IniText::readString(const std::string& section, const std::string& key,
                                const std::string& def) const {
    const std::string* value = find(section, key);
    return value ? *value : def;
}

int32_t IniText::readInt(const std::string& section, const std::string& key, int32_t def) const {
    const std::string* value = find(section, key);
    if (!value)
        return def;
    // Text that is no integer is treated like a missing key: "abc" with def 7 gives 7.
    return ParseIniInteger(*value).value_or(def);
}

bool IniText::readBool(const std::string& section, const std::string& key, bool def) const {
    return readInt(section, key, def ? 1 : 0) != 0;
}

std::vector<std::pair<std::string, std::string>>
IniText::entries(const std::string& section) const {
    auto s = sections_.find(base::ToLower(section));
    return s == sections_.end() ? std::vector<std::pair<std::string, std::string>>()
                                : s->second.entries;
}

} // namespace pelorin::server
