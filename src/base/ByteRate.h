#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::base {

// A download rate as curl's --limit-rate takes it: bytes per second, or with
// a suffix k, m or g (1024, 1024², 1024³; either case), decimals allowed
// ("1.5m"). Nothing for a text that is none, zero, or past a terabyte per
// second.
[[nodiscard]] std::optional<std::int64_t> ParseByteRate(const std::string& text);

} // namespace pelorin::base
