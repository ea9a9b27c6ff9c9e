#pragma once

#include <cstdint>

namespace pelorin::engine {

// Whether the line holds back the one stream that fetches a file alone.
// Fed after every round of transfers with the bytes that arrived so far, it
// judges stretches of stretchMs from the first byte on (the connection's
// handshake and the wait for the first answer say nothing about the line):
// capped as soon as one stretch ran below the per-connection cap
// (RanCapped). A stretch that a busy machine makes look capped costs only
// the extra connections of that one file.
class RangeLineWatch final {
  public:
    explicit RangeLineWatch(std::int64_t stretchMs) : stretchMs_(stretchMs) {}

    // After a round: true when the stretch that ends now ran capped.
    [[nodiscard]] bool capped(std::int64_t nowMs, std::int64_t arrived);

  private:
    std::int64_t stretchMs_;
    std::int64_t startMs_ = 0;
    std::int64_t startBytes_ = 0;
};

} // namespace pelorin::engine
