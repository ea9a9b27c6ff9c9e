#pragma once

#include "base/Clock.h"

#include <cstdint>

// A clock the test moves by hand.
class ManualClock final : public pelorin::base::Clock {
  public:
    explicit ManualClock(std::int64_t start = 0) : now(start) {}
    [[nodiscard]] std::int64_t nowMs() const override { return now; }
    std::int64_t now;
};
