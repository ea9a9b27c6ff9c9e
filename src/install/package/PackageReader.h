#pragma once

#include "base/Result.h"
#include "install/package/PackageIndex.h"
#include "install/package/ZlibStream.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pelorin::install {

// Reads a package file entry by entry; only the index and one buffer are held
// in memory, so multi-gigabyte packages and entries pose no problem.
class PackageReader final {
  public:
    PackageReader();
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // Reads the header and the index and checks that every entry lies inside
    // the file (Format when not; Disk when the file cannot be read). The
    // index length is checked against PackageIndexMaxBytes before anything is
    // allocated for it. Names are not checked here, so a hostile package can
    // still be listed; see CheckPackageEntryNames.
    [[nodiscard]] base::Status open(const std::string& path);

    [[nodiscard]] const std::vector<PackageEntry>& entries() const { return entries_; }
    [[nodiscard]] std::uint64_t fileSize() const { return fileSize_; }
    // Where the last entry ends; bytes beyond it belong to no entry.
    [[nodiscard]] std::uint64_t dataEnd() const;

    // Inflates one entry into sink; inflatedSize (optional) receives the
    // number of bytes handed over. How it can fail, for callers that go on
    // with the next entry after a damaged one:
    //   Format     the entry's bytes are not one complete zlib stream
    //   TooLarge   the entry passed the inflate limit (InflateLimit.h) and was
    //              stopped there: a few megabytes of package must not fill the disk
    //   Cancelled  the sink returned false
    //   Disk       the file could not be read (or shrank since open())
    [[nodiscard]] base::Status inflate(const PackageEntry& entry, const PackageSink& sink,
                                       std::uint64_t* inflatedSize = nullptr);

  private:
    std::FILE* file_ = nullptr;
    std::uint64_t fileSize_ = 0;
    std::uint64_t dataStart_ = 0;
    std::vector<PackageEntry> entries_;
    std::unique_ptr<Inflater> inflater_; // kept from entry to entry
    std::vector<char> buffer_;
};

} // namespace pelorin::install
