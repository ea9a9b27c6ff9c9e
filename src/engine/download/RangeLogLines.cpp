#include "engine/download/RangeLogLines.h"

#include "base/Log.h"

namespace pelorin::engine {

namespace {

// A file held back writes a few lines (its start, a source that failed or was
// busy); its sources come from a manifest, so the lines are bounded all the
// same.
constexpr std::size_t MaxHeldLines = 200;

} // namespace

void RangeLogLines::write(const std::string& line) {
    if (!held_) {
        log_.WriteLog(line);
        return;
    }
    if (lines_.size() < MaxHeldLines)
        lines_.push_back(line);
    else
        ++left_;
}

void RangeLogLines::release() {
    held_ = false;
    for (const std::string& line : lines_)
        log_.WriteLog(line);
    if (left_ > 0)
        log_.WriteLog("(" + std::to_string(left_) + " more lines of the download left out)");
    lines_.clear();
    left_ = 0;
}

} // namespace pelorin::engine
