#pragma once

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "engine/download/Sha256.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin::engine {

// The file a package download streams into until it is complete. It keeps
// what it holds when it is closed, so a download broken off (by the line, a
// cancel, a crash) can go on from its end next time; whoever owns the name
// removes it once the package is complete or the bytes are worthless.
class PartialFile final {
  public:
    PartialFile() = default;
    ~PartialFile(); // closes; the file stays
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Opens the regular file at path, or creates it, keeping its bytes. A
    // link at path is refused: the bytes never go anywhere else. So is a
    // FIFO or device, without waiting on it (see notRegular()).
    [[nodiscard]] base::Status open(const std::string& path);
    // The last open() failed because something other than a regular file
    // has the name.
    [[nodiscard]] bool notRegular() const { return notRegular_; }
    [[nodiscard]] std::int64_t size() const { return size_; }
    // Empties the file: what comes next starts it afresh.
    [[nodiscard]] base::Status truncate();
    [[nodiscard]] base::Status append(std::string_view bytes);
    // The bytes on the disk now: more than size() when another writer
    // appended to the same file.
    [[nodiscard]] base::Result<std::int64_t> sizeOnDisk() const;
    // The SHA-256 of every byte the file holds on the disk, read back once.
    [[nodiscard]] base::Result<FileDigest> digest() const;
    // Closes the file. Its bytes reach the disk when the owner syncs it, once
    // it knows they are worth keeping (see SyncFile).
    [[nodiscard]] base::Status close();

  private:
    [[nodiscard]] base::Status fail(const std::string& what, int error) const;

    std::string path_;
    base::UniqueFd fd_;
    std::int64_t size_ = 0;
    bool notRegular_ = false;
};

} // namespace pelorin::engine
