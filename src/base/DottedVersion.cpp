#include "base/DottedVersion.h"

#include <algorithm>

namespace pelorin::base {

std::optional<DottedVersion> DottedVersion::Parse(std::string_view text) {
    DottedVersion version;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t dot = std::min(text.find('.', pos), text.size());
        const std::string_view field = text.substr(pos, dot - pos);
        if (field.empty() || field.size() > kMaxDigits || version.fields_.size() == kMaxFields ||
            !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint32_t number = 0;
        for (char c : field)
            number = number * 10 + static_cast<std::uint32_t>(c - '0');
        version.fields_.push_back(number);
        if (dot == text.size())
            return version;
        pos = dot + 1;
    }
}

std::strong_ordering DottedVersion::operator<=>(const DottedVersion& other) const {
    const std::size_t fields = std::max(fields_.size(), other.fields_.size());
    for (std::size_t i = 0; i < fields; ++i) {
        const std::uint32_t mine = i < fields_.size() ? fields_[i] : 0;
        const std::uint32_t theirs = i < other.fields_.size() ? other.fields_[i] : 0;
        if (mine != theirs)
            return mine <=> theirs;
    }
    return std::strong_ordering::equal;
}

bool DottedVersion::operator==(const DottedVersion& other) const {
    return (*this <=> other) == std::strong_ordering::equal;
}

} // namespace pelorin::base
