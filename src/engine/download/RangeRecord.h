#pragma once

#include "base/Result.h"
#include "engine/download/RangePlan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine {

// The companion of a partial file that a ranged download fills out of order
// ("PL4_Core.bxp4.v3.part.ranges"): which of its bytes are in, so that the
// next run fetches only the rest. It names the file's length and digest; a
// record of another file, or one that cannot be read, counts as none.
struct RangeRecord {
    std::string sha256;
    std::int64_t total = 0;
    std::vector<ByteRange> done;
};

[[nodiscard]] std::string RangeRecordPath(const std::string& partPath);

// The record at path when it is a whole regular file and belongs to the file
// with this digest; none otherwise. Never waits on what is planted there.
[[nodiscard]] std::optional<RangeRecord> ReadRangeRecord(const std::string& path,
                                                         const std::string& sha256);
// Written atomically: a crash leaves the old record or the new one.
[[nodiscard]] base::Status WriteRangeRecord(const std::string& path, const RangeRecord& record);

// Removes from folder the temporary files of records ("….part.ranges.tmp-"
// and six letters or digits) that a process killed while writing one left
// behind: nothing else would remove them, and every such kill adds one. Only
// for start-up, like RemoveStaleTemporaries.
[[nodiscard]] base::Status RemoveStaleRangeRecordTemporaries(const std::string& folder);

} // namespace pelorin::engine
