#pragma once

#include "base/Result.h"
#include "install/package/PackageIndex.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::install {

// The entry sums of a package ("NAME.bxp4.sums"), written by the vendor's
// package tool beside the package: one line per entry, in index order, with
// the offset of its compressed stream in the package file, the stream's size
// and its SHA-256, separated by one space:
//
//   1234 56789 3f2a…(64 lower-case hex digits)
//
// A manifest names the file's own SHA-256 as EntrySums, so the manager can
// trust the lines and fetch only the streams an update changed.

struct EntrySum {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
    friend bool operator==(const EntrySum&, const EntrySum&) = default;
};

// What a sums file may hold: a line per entry at most PackageMaxEntries, each
// well under 128 bytes.
inline constexpr std::size_t PackageSumsMaxBytes = PackageMaxEntries * 128;

[[nodiscard]] std::string PackageSumsPath(const std::string& packagePath);

[[nodiscard]] std::string PackageSumsText(const std::vector<EntrySum>& sums);

// Reads sums text. Every line must be as PackageSumsText writes it (LF or CR
// LF), the streams must follow one another without a gap, starting after a
// header of at least 4 bytes. Failures are Format and name the line.
[[nodiscard]] base::Status ParsePackageSums(std::string_view text, std::vector<EntrySum>& sums);

// The sums of the package file at path, its streams read once from the
// disk. Disk when it cannot be read, Format when it is no package.
[[nodiscard]] base::Result<std::vector<EntrySum>> SumPackageFile(const std::string& path);

// The SHA-256 of size bytes of an open file from offset; path names the file
// in a failure.
[[nodiscard]] base::Result<std::string>
Sha256OfFileRange(int fd, std::uint64_t offset, std::uint64_t size, const std::string& path);

// Where the sums and an index disagree (each problem one line, naming the
// entry); empty when every entry has a line at its offset and size.
[[nodiscard]] std::vector<std::string> CompareSumsWithIndex(const std::vector<EntrySum>& sums,
                                                            const std::vector<PackageEntry>& index);

} // namespace pelorin::install
