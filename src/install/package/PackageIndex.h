#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::install {

// The package file (".bxp4", and ".bxp3" for sound data in the older naming):
//
//   offset 0      4 bytes  index length N, signed 32-bit little-endian
//   offset 4      N bytes  index, UTF-8, one line per entry: name "~" compressed size
//   offset 4 + N  rest     every entry's zlib stream (RFC 1950), back to back, in index order
//
// Names are paths relative to the destination folder with "\" separators.
// Both the vendor's package tool (PackageWriter) and the manager's installer
// (PackageReader) use this index, so the two can never disagree about the
// layout.

struct PackageEntry {
    std::string name;                 // as in the index, "\" separators
    std::uint64_t compressedSize = 0; // bytes of its zlib stream
    std::uint64_t offset = 0;         // where that stream starts in the file
};

// What an index may claim. The header can name any index length up to 2 GiB,
// and an index of short lines any number of entries, all of it held in memory
// before a single entry is read; real packages stay far below both limits.
inline constexpr std::uint32_t PackageIndexMaxBytes = 16u * 1024 * 1024;
inline constexpr std::size_t PackageMaxEntries = 100000;

// Splits index text into entries. Lines end in LF or CR LF; a line break after
// the last line does not make an empty entry, any other empty line is an error.
// Offsets are counted from dataStart (4 + index length for a whole file). An
// index over PackageIndexMaxBytes or with more than PackageMaxEntries lines is
// refused. Every failure is Format.
[[nodiscard]] base::Status ParsePackageIndex(std::string_view index, std::uint64_t dataStart,
                                             std::vector<PackageEntry>& entries);

// The index text for entries, as the writer puts it: name "~" size CR LF.
[[nodiscard]] std::string PackageIndexText(const std::vector<PackageEntry>& entries);

// The 4-byte header followed by the index.
[[nodiscard]] std::string PackageHeaderAndIndex(const std::string& index);

// Empty when the name can stand in an index line and is a relative path that
// stays inside its destination folder; otherwise why not.
[[nodiscard]] std::string CheckPackageEntryName(std::string_view name);

// The file an entry lands on, as a key for comparing entries: "\" and "/" are
// the same separator, and letter case does not count (ASCII), because the
// installer lower-cases extensions and the manager's home platform keeps its
// files on case-insensitive file systems.
[[nodiscard]] std::string PackageEntryLandingKey(std::string_view name);

// The check every reader that writes entries (or vouches for them) applies to
// a whole index: each name passes CheckPackageEntryName, no two entries land
// on the same file (see PackageEntryLandingKey), and no entry lands where
// another one needs a folder ("a" and "a\b"). Empty when all is well;
// otherwise one line per problem, in index order, each naming the entry.
[[nodiscard]] std::vector<std::string>
CheckPackageEntryNames(const std::vector<PackageEntry>& entries);

// The same check, each problem with the entry it concerns, for a caller that
// reports entries by name.
struct PackageNameProblem {
    std::string entryName;
    std::string reason; // may name a second entry, in double quotes
};
[[nodiscard]] std::vector<PackageNameProblem>
FindPackageNameProblems(const std::vector<PackageEntry>& entries);

} // namespace pelorin::install
