#include "engine/download/ExpectedSize.h"

#include <algorithm>
#include <limits>

namespace pelorin::engine {

ExpectedSize ExpectedSizeOf(std::int64_t sizeKb) {
    // Past this no file system holds the file anyway; the bound keeps the
    // sums below from overflowing on a hostile manifest.
    constexpr std::int64_t MaxKb = std::numeric_limits<std::int64_t>::max() / 2048;
    if (sizeKb <= 0 || sizeKb > MaxKb)
        return {};
    return {std::max<std::int64_t>(0, (sizeKb - 1) * 1000 - SizeMarginBytes),
            (sizeKb + 1) * 1024 + SizeMarginBytes};
}

ExpectedSize ExactSize(std::int64_t total) {
    if (total < 0)
        return {};
    return {total, total};
}

std::string ExpectedSizeText(const ExpectedSize& size) {
    if (!size.known())
        return "an unknown number of bytes";
    if (size.least == size.most)
        return std::to_string(size.most) + " bytes";
    return std::to_string(size.least) + " to " + std::to_string(size.most) + " bytes";
}

} // namespace pelorin::engine
