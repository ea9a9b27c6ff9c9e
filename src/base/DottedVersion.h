#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pelorin::base {

// A version of decimal numbers between dots ("1.2.10"), compared field by
// field as numbers; a missing field counts as 0 (1.2 is 1.2.0).
class DottedVersion final {
  public:
    // At most this many fields of at most this many digits: a version file
    // is outside input, and every field must fit its number.
    static constexpr std::size_t kMaxFields = 8;
    static constexpr std::size_t kMaxDigits = 9;

    // Nothing unless the whole text is such a version: no blanks, signs,
    // letters or suffixes ("1.2.7-beta"), no empty field.
    [[nodiscard]] static std::optional<DottedVersion> Parse(std::string_view text);

    [[nodiscard]] std::strong_ordering operator<=>(const DottedVersion& other) const;
    [[nodiscard]] bool operator==(const DottedVersion& other) const;

  private:
    std::vector<std::uint32_t> fields_;
};

} // namespace pelorin::base
