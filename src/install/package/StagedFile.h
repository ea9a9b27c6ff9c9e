#pragma once

#include "base/Result.h"
#include "base/UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::install {

// A file written in pieces under a temporary name in its folder and renamed
// over its final name only when complete, so a failed or interrupted write
// never leaves a half-written file under that name. The temporary file is
// removed when the object goes away uncommitted.
class StagedFile final {
  public:
    // folderFd: the open folder (borrowed; it must outlive the object).
    // shownPath: the final path, for messages.
    StagedFile(int folderFd, std::string name, std::string shownPath);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    [[nodiscard]] base::Status create();
    [[nodiscard]] base::Status write(std::string_view bytes);
    // Whether commit() waits for the bytes to reach the disk. A package's
    // many entries are synced together when the package is complete
    // (SyncFileSystemOf), which costs one flush instead of one per file.
    enum class Flush { Now, WithThePackage };

    // Renames the file over the final name (replacing a file there, or a
    // link, which is not followed), after pushing its bytes to disk unless
    // the package will. The mode is forcedMode when given, else that of the
    // file it replaces, else 0644.
    [[nodiscard]] base::Status commit(std::optional<unsigned> forcedMode = std::nullopt,
                                      Flush flush = Flush::Now);
    // The permission bits commit() gave the file.
    [[nodiscard]] unsigned mode() const { return mode_; }

  private:
    [[nodiscard]] base::Status fail(const std::string& what) const;
    void discard();

    int folderFd_;
    std::string name_;
    std::string shownPath_;
    std::string tempName_;
    base::UniqueFd fd_;
    unsigned mode_ = 0;
};

// Pushes everything written to the file system that holds `folder` to disk
// (a package's entries, before its version is recorded as installed).
[[nodiscard]] base::Status SyncFileSystemOf(const std::string& folder);

} // namespace pelorin::install
