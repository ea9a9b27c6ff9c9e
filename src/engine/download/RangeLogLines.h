#pragma once

#include "base/Fwd.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pelorin::engine {

// The log lines of one file of a ranged download. A file started early,
// while the one before it finishes, keeps its lines back until the caller
// reaches it: the log then reads as if it had started only then. A file the
// caller never reaches leaves nothing in the log.
class RangeLogLines final {
  public:
    RangeLogLines(base::Log& log, bool held) : log_(log), held_(held) {}

    void write(const std::string& line);
    // Kept back still: the caller has not reached the file.
    [[nodiscard]] bool held() const { return held_; }
    // Writes the lines kept back; the lines after them go out at once.
    void release();

  private:
    base::Log& log_;
    bool held_;
    std::vector<std::string> lines_;
    std::size_t left_ = 0; // lines past the bound, not kept
};

} // namespace pelorin::engine
