#pragma once

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "engine/download/BlockWriter.h"
#include "engine/download/ExpectedSize.h"
#include "engine/download/RangeRecord.h"
#include "engine/download/Sha256.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::engine {

// The partial file a ranged download fills at the offsets its pieces name,
// with its companion record (RangeRecord) and the digest of its bytes: taken
// as the file fills from byte 0 on: bytes that arrive in order go into it at
// once, bytes written further on are read back from the file as soon as the
// bytes before them are in, and bytes in place from an earlier run when the
// file is complete. The bytes are written, and the digest taken, on a thread
// of their own (BlockWriter), so that receiving them never waits for either.
class RangePartFile final {
  public:
    // What the file holds when it is opened.
    struct Start {
        // The record's length and the bytes it names that the file still
        // holds; none without a record of this file.
        std::optional<RangeRecord> record;
        // Without a record: the bytes a single stream left, from the start.
        std::int64_t prefix = 0;
        // What was thrown away to start clean (a record that cannot be this
        // file's, something other than a file at a name), for the log.
        std::vector<std::string> discarded;
    };

    RangePartFile(std::string partPath, std::string sha256);

    // A record whose length the expected size rules out goes, and so do
    // the bytes it described: they could be nobody's.
    [[nodiscard]] base::Result<Start> open(const ExpectedSize& expected);
    // Cuts or grows the file to total bytes.
    [[nodiscard]] base::Status resize(std::int64_t total);
    // A failed write may be reported by a later call (writeAt, saveRecord,
    // resize or finish).
    [[nodiscard]] base::Status writeAt(std::string_view bytes, std::int64_t at);
    // Syncs the file first: the record may only name bytes on the disk.
    [[nodiscard]] base::Status saveRecord(std::int64_t total, const std::vector<ByteRange>& done);
    // The digest of the whole file as it lies on the disk, and its length;
    // closes the file.
    [[nodiscard]] base::Result<FileDigest> finish(std::int64_t total);

    [[nodiscard]] const std::string& path() const { return partPath_; }

  private:
    [[nodiscard]] base::Status failedWrite() const;
    [[nodiscard]] base::Status openPart(Start& start);
    [[nodiscard]] base::Status startClean(Start& start, const std::string& why);
    // Every byte taken so far is on the file, and the digest has seen it.
    [[nodiscard]] base::Status flush();
    // On the writer's thread, after each write.
    void written(std::string_view bytes, std::int64_t at);
    // The digest takes the file's bytes from hashed_ to `to`, read back.
    [[nodiscard]] bool hashFromFile(std::int64_t to);
    void catchUp();
    void noLongerInOrder();

    const std::string partPath_;
    const std::string recordPath_;
    const std::string sha256_;
    base::UniqueFd fd_;
    Sha256 hash_;
    std::int64_t hashed_ = 0; // the digest holds the file's bytes up to here
    // No write landed on bytes the digest already holds: it can go on.
    bool inOrder_ = true;
    // Written ranges past hashed_ (first, end), merged; the writer's thread's
    // until flush(). As many as the pieces in flight, at most a few more.
    std::map<std::int64_t, std::int64_t> ahead_;
    // Made at the first write; ends (its writes done) before the file closes.
    std::unique_ptr<BlockWriter> writer_;
};

} // namespace pelorin::engine
