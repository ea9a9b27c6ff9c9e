#pragma once

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "engine/download/RangeRecord.h"
#include "engine/download/Sha256.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::engine {

// The partial file a ranged download fills at the offsets its pieces name,
// with its companion record (RangeRecord) and the digest of its bytes from
// the start, taken in while the rest still arrives.
class RangePartFile final {
  public:
    // What the file holds when it is opened.
    struct Start {
        // The record's length and the bytes it names that the file still
        // holds; none without a record of this file.
        std::optional<RangeRecord> record;
        // Without a record: the bytes a single stream left, from the start.
        std::int64_t prefix = 0;
    };

    RangePartFile(std::string partPath, std::string sha256);

    [[nodiscard]] base::Result<Start> open();
    // Cuts or grows the file to total bytes.
    [[nodiscard]] base::Status resize(std::int64_t total);
    [[nodiscard]] base::Status writeAt(std::string_view bytes, std::int64_t at);
    // Syncs the file first: the record may only name bytes on the disk.
    [[nodiscard]] base::Status saveRecord(std::int64_t total, const std::vector<ByteRange>& done);
    // Adds the file's bytes from where the digest stands up to upTo.
    [[nodiscard]] base::Status hashUpTo(std::int64_t upTo);
    // The digest follows the bytes in place from the start (done: merged,
    // in order) while the rest arrives, at most step bytes at a time, read
    // back from the page cache.
    [[nodiscard]] base::Status hashInPlace(const std::vector<ByteRange>& done, std::int64_t step);
    // Closes the file; the digest of its bytes, empty when it failed.
    [[nodiscard]] std::string finish();

    [[nodiscard]] const std::string& path() const { return partPath_; }

  private:
    [[nodiscard]] base::Status failedWrite() const;

    const std::string partPath_;
    const std::string recordPath_;
    const std::string sha256_;
    base::UniqueFd fd_;
    Sha256 hash_;
    std::int64_t hashed_ = 0; // the digest holds the file's bytes up to here
};

} // namespace pelorin::engine
