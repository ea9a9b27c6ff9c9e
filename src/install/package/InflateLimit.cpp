#include "install/package/InflateLimit.h"

#include <cstdint>
#include <string>

namespace pelorin::install {

namespace {

std::string MiB(std::uint64_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

} // namespace

base::Status CheckInflateLimit(std::uint64_t compressed, std::uint64_t inflated) {
    if (inflated <= InflateFreeBytes)
        return {};
    // No size the index can claim may overflow the product.
    if (compressed > UINT64_MAX / InflateMaxRatio || inflated <= compressed * InflateMaxRatio)
        return {};
    return base::Status::Fail(base::ErrorCode::TooLarge,
                              "inflates past " + MiB(InflateFreeBytes) + " at more than " +
                                  std::to_string(InflateMaxRatio) +
                                  " times its compressed size of " + std::to_string(compressed) +
                                  " bytes");
}

} // namespace pelorin::install
