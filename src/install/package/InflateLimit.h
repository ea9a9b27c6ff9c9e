#pragma once

#include "base/Result.h"

#include <cstdint>

namespace pelorin::install {

// How far unpacking may go with bytes from outside: package entries, zip
// archive entries, and what `bxp verify` vouches for. A few megabytes of
// deflate stream can stand for gigabytes of zeros, and nothing else stops them
// before the disk is full.

// An entry may always inflate to this much; real samples and bundles reach it
// only at ordinary ratios.
inline constexpr std::uint64_t InflateFreeBytes = 64ull * 1024 * 1024;
// Past InflateFreeBytes, at most this many times its compressed size.
inline constexpr std::uint64_t InflateMaxRatio = 200;
// OK while an entry of `compressed` bytes that has inflated to `inflated`
// bytes so far is within the limit; otherwise a TooLarge failure that says why.
[[nodiscard]] base::Status CheckInflateLimit(std::uint64_t compressed, std::uint64_t inflated);

} // namespace pelorin::install
