#pragma once

#include "base/AtomicFile.h"
#include "base/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct archive;

namespace pelorin::install {

// A zip file of files (each deflated), folders and symbolic links, written to a temporary file
// beside its path and renamed into place by close(): a reader never sees half a zip, and an older
// file at the path stays until the new one is complete. Without a successful close() the temporary
// file is removed again.
class ZipWriter final {
  public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    [[nodiscard]] base::Status create(const std::string& path);
    // One file entry; name is UTF-8 and used as it stands (no folders are
    // made for a "/" in it). modified: seconds since the epoch.
    [[nodiscard]] base::Status add(const std::string& name, std::string_view bytes,
                                   std::int64_t modified);
    // A file entry with the contents of the file at source, read block by
    // block, and the permission bits perm.
    [[nodiscard]] base::Status addFile(const std::string& name, const std::string& source,
                                       unsigned perm, std::int64_t modified);
    // A folder entry (name ends with "/"), mode 0755.
    [[nodiscard]] base::Status addFolder(const std::string& name, std::int64_t modified);
    // A symbolic link entry pointing at target, as it stands.
    [[nodiscard]] base::Status addLink(const std::string& name, const std::string& target,
                                       std::int64_t modified);
    // Writes the zip directory, then puts the file in place.
    [[nodiscard]] base::Status close();

  private:
    // Writes the entry's header; data follows with writeData.
    [[nodiscard]] base::Status header(const std::string& name, unsigned type, unsigned perm,
                                      std::int64_t size, std::int64_t modified,
                                      const std::string& linkTarget = {});
    [[nodiscard]] base::Status writeData(const std::string& name, std::string_view bytes);
    [[nodiscard]] base::Status finishEntry(const std::string& name);
    [[nodiscard]] base::Status archiveError(const std::string& what) const;
    void discard();

    archive* archive_ = nullptr;
    std::string path_;
    std::unique_ptr<base::AtomicFile> file_;
};

} // namespace pelorin::install
