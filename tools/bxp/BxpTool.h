#pragma once

#include "base/Result.h"
#include "install/package/PackageIndex.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace bxp {

// The vendor's package tool: packs a folder into a package file, lists and
// verifies packages, and unpacks them for inspection.

struct PackSummary {
    std::uint64_t files = 0;
    std::uint64_t inputBytes = 0;
    std::uint64_t packageBytes = 0;
    std::uint64_t skipped = 0;   // files left out (see packFolder)
    std::uint64_t sumsBytes = 0; // of OUT.sums
};

// Packs every regular file below dir, in sorted order, under its path relative
// to dir with "\" separators. Symbolic links and special files are left out with
// a warning, and so are ".DS_Store" files. Names that would collide on
// installation (see CheckPackageEntryNames) fail before anything is packed.
// Streams: memory use does not grow with file or folder size. Beside the
// package goes its entry sums, outPath + ".sums" (PackageSums.h), taken from
// the package as it lies on the disk.
[[nodiscard]] pelorin::base::Status packFolder(const std::string& dir, const std::string& outPath,
                                               PackSummary& summary, std::ostream& warnings);

struct VerifySummary {
    std::uint64_t entries = 0;
    std::uint64_t damaged = 0;
    std::uint64_t inflatedBytes = 0;
};

// Inflates every entry; each damaged entry is reported on problems as one line.
// Also a package whose file holds bytes after its last entry is damaged, and
// one whose names unpackPackage or the installer would refuse (each problem
// one line).
[[nodiscard]] pelorin::base::Status verifyPackage(const std::string& path, VerifySummary& summary,
                                                  std::ostream& problems);

// Checks entry sums against their package: every line at the offset and size
// of its entry, and the digest of the bytes there. Each disagreement is one
// line on problems; the failure says how many there were.
[[nodiscard]] pelorin::base::Status verifySums(const std::string& packagePath,
                                               const std::string& sumsPath, std::uint64_t& entries,
                                               std::ostream& problems);

// What the manager fetches to update from the package at oldPath to the one
// at newPath, which it builds from the old one's unchanged streams.
struct DiffSummary {
    std::uint64_t packageBytes = 0; // of the new package
    std::uint64_t sumsBytes = 0;    // its entry sums, fetched first
    std::uint64_t headBytes = 0;    // its header and index, in one request
    std::uint64_t streamBytes = 0;  // the streams no old one gives
    std::uint64_t ranges = 0;       // requests for those, adjacent streams joined
    std::uint64_t entries = 0;
    std::uint64_t changedEntries = 0;
    std::uint64_t reusedBytes = 0;
    [[nodiscard]] std::uint64_t fetched() const { return sumsBytes + headBytes + streamBytes; }
};
[[nodiscard]] pelorin::base::Status diffPackages(const std::string& oldPath,
                                                 const std::string& newPath, DiffSummary& summary);

// Writes every entry below dir ("\" becomes "/"). Refuses the whole package,
// before writing anything, when CheckPackageEntryNames finds a problem; and
// never writes through a link already below dir: a link on the way to a file
// or at its name fails the entry (dir itself may be reached through links).
// Each file is written whole under a temporary name first.
[[nodiscard]] pelorin::base::Status unpackPackage(const std::string& path, const std::string& dir,
                                                  std::uint64_t& files);

} // namespace bxp
