#pragma once

#include "base/RtfText.h"

#include <cstddef>
#include <string_view>

namespace pelorin::app {

// The licence agreement fetched from the server replaces the built-in one
// only when it is longer than this (anything shorter is an error page).
inline constexpr std::size_t ServerLicenceMinimum = 4000;

// Characters, not bytes: an agreement with accents must not pass the mark on
// its bytes alone.
[[nodiscard]] inline bool ServedLicenceReplaces(std::string_view fetched) {
    return base::CharacterCount(fetched) > ServerLicenceMinimum;
}

} // namespace pelorin::app
