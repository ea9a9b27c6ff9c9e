/*
 * Judges a running inflate total, first against a fixed allowance and then against a multiple of
 * the compressed size.
 */
#include "install/package/InflateLimit.h"

#include "base/TextUtil.h"

#include <cstdint>
#include <string>

namespace pelorin::install {

base::Status CheckInflateLimit(std::uint64_t compressed, std::uint64_t inflated) {
    if (inflated <= InflateFreeBytes)
        return {};
    // No size the index can claim may overflow the product.
    if (compressed > UINT64_MAX / InflateMaxRatio || inflated <= compressed * InflateMaxRatio)
        return {};
    return base::Status::Fail(base::ErrorCode::TooLarge,
                              "inflates past " + base::MiB(InflateFreeBytes) + " at more than " +
                                  std::to_string(InflateMaxRatio) +
                                  " times its compressed size of " + std::to_string(compressed) +
                                  " bytes");
}

} // namespace pelorin::install
