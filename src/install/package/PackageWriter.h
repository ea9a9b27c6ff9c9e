#pragma once

#include "base/Result.h"
#include "install/package/PackageIndex.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::install {

// A whole package in memory, for small packages and tests.
[[nodiscard]] std::string
MakePackageBytes(const std::vector<std::pair<std::string, std::string>>& entries);

// Writes a package without holding any entry in memory: each entry is deflated
// into a spool file beside the output (the index must come first, but the
// compressed sizes are known only afterwards), then finish() writes header,
// index and spool into a temporary file that replaces the output by a rename.
// Peak memory is a few hundred KiB whatever the entry sizes. finish() refuses a
// package that readers would refuse: names that CheckPackageEntryNames
// objects to (UnsafeEntry), more than PackageMaxEntries entries, or an index
// over PackageIndexMaxBytes (Format). A file that cannot be read or written
// fails with Disk.
class PackageWriter final {
  public:
    explicit PackageWriter(std::string outputPath, int level = -1);
    ~PackageWriter(); // removes the spool and any unfinished output
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    [[nodiscard]] base::Status addFile(const std::string& entryName, const std::string& sourcePath);
    [[nodiscard]] base::Status addBytes(const std::string& entryName, std::string_view bytes);
    [[nodiscard]] base::Status finish();

    // Offsets are file offsets only once finish() has succeeded.
    [[nodiscard]] const std::vector<PackageEntry>& entries() const { return entries_; }

  private:
    using Source =
        std::function<base::Status(char* buffer, std::size_t capacity, std::size_t& got)>;
    base::Status addEntry(const std::string& entryName, const Source& source);
    base::Status openSpool();
    void discard();

    std::string outputPath_;
    std::string spoolPath_;
    int level_;
    std::FILE* spool_ = nullptr;
    std::uint64_t spooled_ = 0;
    std::uint64_t indexBytes_ = 0; // length of the index the entries so far make
    std::vector<PackageEntry> entries_;
    bool failed_ = false;
};

} // namespace pelorin::install
