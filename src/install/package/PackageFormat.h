#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The package file (".bxp4", and ".bxp3" for sound data in the older naming):
//
//   offset 0      4 bytes  index length N, signed 32-bit little-endian
//   offset 4      N bytes  index, UTF-8, one line per entry: name "~" compressed size
//   offset 4 + N  rest     every entry's zlib stream (RFC 1950), back to back, in index order
//
// Names are paths relative to the destination folder with "\" separators.
// Both the vendor's package tool (writer) and the manager's installer (reader)
// use this file, so the two can never disagree about the layout.

enum class PackageErrorCode {
    None,
    Io,        // a file could not be opened, read or written
    Format,    // header or index malformed
    Truncated, // the file ends before the index or an entry does
    Inflate,   // an entry's bytes are not one complete zlib stream
    BadName,   // an entry name the index cannot carry
    Aborted,   // the caller's sink asked to stop
    TooLarge,  // an entry inflates past the inflate limit (InflateLimit.h)
};

struct PackageStatus {
    PackageErrorCode code = PackageErrorCode::None;
    std::string message;

    [[nodiscard]] bool ok() const { return code == PackageErrorCode::None; }
};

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

// Receives inflated bytes piece by piece; returning false stops the inflation.
using PackageSink = std::function<bool(std::string_view)>;

// Splits index text into entries. Lines end in LF or CR LF; a line break after
// the last line does not make an empty entry, any other empty line is an error.
// Offsets are counted from dataStart (4 + index length for a whole file). An
// index over PackageIndexMaxBytes or with more than PackageMaxEntries lines is
// refused (Format).
[[nodiscard]] PackageStatus ParsePackageIndex(std::string_view index, std::uint64_t dataStart,
                                              std::vector<PackageEntry>& entries);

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

// Inflates one complete zlib stream held in memory. Bytes left over after the
// end of the stream are an error, like a stream that stops short.
[[nodiscard]] PackageStatus InflateZlib(std::string_view compressed, std::string& out);

// A whole package in memory, for small packages and tests.
[[nodiscard]] std::string
MakePackageBytes(const std::vector<std::pair<std::string, std::string>>& entries);

// Writes a package without holding any entry in memory: each entry is deflated
// into a spool file beside the output (the index must come first, but the
// compressed sizes are known only afterwards), then finish() writes header,
// index and spool into a temporary file that replaces the output by a rename.
// Peak memory is a few hundred KiB whatever the entry sizes. finish() refuses a
// package that readers would refuse: names that CheckPackageEntryNames
// objects to, more than PackageMaxEntries entries, or an index over
// PackageIndexMaxBytes.
class PackageWriter final {
  public:
    explicit PackageWriter(std::string outputPath, int level = -1);
    ~PackageWriter(); // removes the spool and any unfinished output
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    [[nodiscard]] PackageStatus addFile(const std::string& entryName,
                                        const std::string& sourcePath);
    [[nodiscard]] PackageStatus addBytes(const std::string& entryName, std::string_view bytes);
    [[nodiscard]] PackageStatus finish();

    // Offsets are file offsets only once finish() has succeeded.
    [[nodiscard]] const std::vector<PackageEntry>& entries() const { return entries_; }

  private:
    using Source =
        std::function<PackageStatus(char* buffer, std::size_t capacity, std::size_t& got)>;
    PackageStatus addEntry(const std::string& entryName, const Source& source);
    PackageStatus openSpool();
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

class Inflater;

// Reads a package file entry by entry; only the index and one buffer are held
// in memory, so multi-gigabyte packages and entries pose no problem.
class PackageReader final {
  public:
    PackageReader();
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // Reads the header and the index and checks that every entry lies inside
    // the file. The index length is checked against PackageIndexMaxBytes
    // before anything is allocated for it. Names are not checked here, so a
    // hostile package can still be listed; see CheckPackageEntryNames.
    [[nodiscard]] PackageStatus open(const std::string& path);

    [[nodiscard]] const std::vector<PackageEntry>& entries() const { return entries_; }
    [[nodiscard]] std::uint64_t fileSize() const { return fileSize_; }
    // Where the last entry ends; bytes beyond it belong to no entry.
    [[nodiscard]] std::uint64_t dataEnd() const;

    // Inflates one entry into sink; inflatedSize (optional) receives the
    // number of bytes handed over. An entry that passes the inflate limit
    // (InflateLimit.h) is stopped there (TooLarge): a few megabytes of
    // package must not fill the disk.
    [[nodiscard]] PackageStatus inflate(const PackageEntry& entry, const PackageSink& sink,
                                        std::uint64_t* inflatedSize = nullptr);

  private:
    std::FILE* file_ = nullptr;
    std::uint64_t fileSize_ = 0;
    std::uint64_t dataStart_ = 0;
    std::vector<PackageEntry> entries_;
    std::unique_ptr<Inflater> inflater_; // kept from entry to entry
    std::vector<char> buffer_;
};
