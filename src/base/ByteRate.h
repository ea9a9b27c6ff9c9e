#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::base {

// A download rate as curl's --limit-rate takes it: bytes per second, or with
// a suffix k, m or g (1024, 1024², 1024³; either case), decimals allowed
// ("1.5m"); 0 is no cap, as for curl. Nothing for a text that is none, below
// a byte per second, or past a terabyte per second.
[[nodiscard]] std::optional<std::int64_t> ParseByteRate(const std::string& text);

// The lowest download cap. It is shared by the run's connections, up to 24
// (8 to each of 3 mirrors); below this, each could get less than the stall
// guard's kilobyte a second, and the downloads would end as stalled.
inline constexpr std::int64_t MinDownloadRate = 32 * 1024;

// No cap, or a cap of at least MinDownloadRate (said as "at least 32k").
[[nodiscard]] constexpr bool IsAllowedDownloadRate(std::int64_t rate) {
    return rate == 0 || rate >= MinDownloadRate;
}

} // namespace pelorin::base
