#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>

// A file that shows up under its name only when it is complete. The bytes go
// to a temporary file beside the destination (same folder, so the final
// rename cannot cross file systems); commit() flushes it to disk and renames
// it over the destination. Dropped without commit, or after a failed write,
// it removes the temporary file and leaves whatever was at the destination
// untouched. Used for downloads, which arrive block by block and may fail or
// be cancelled half way.
class DownloadFile final {
  public:
    // The new file gets the mode of the file it replaces, or newFileMode.
    explicit DownloadFile(std::string destination, unsigned newFileMode = 0644);
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // Creates the temporary file.
    [[nodiscard]] Status open();
    [[nodiscard]] Status append(std::string_view bytes);
    [[nodiscard]] Status commit();

    [[nodiscard]] const std::string& temporaryPath() const { return temporary_; }

  private:
    [[nodiscard]] Status fail(const std::string& what);
    void discard();

    std::string destination_;
    unsigned newFileMode_;
    std::string temporary_;
    int fd_ = -1;
};
