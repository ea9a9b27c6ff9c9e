#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::install {

// What one installed package version put on the computer, as the ledger
// keeps it. Paths are relative to a root folder named by LedgerRoots, with
// "/" separators, so a ledger stays true when the home folder moves.

// A file the package wrote: an entry's bytes, or a file derived from an
// entry (the mono companion of a stereo sample).
struct LedgerFile {
    std::string root;
    std::string path;
    // The entry it came from, as the package index names it ("\" separators),
    // its line in the index (from 0), where its zlib stream starts in the
    // package file and how long that stream is: enough to fetch and unpack
    // that one entry again.
    std::string entry;
    std::int64_t entryIndex = 0;
    std::uint64_t entryOffset = 0;
    std::uint64_t compressedSize = 0;
    // Empty for the entry's own bytes; "mono" for the mono companion.
    std::string derived;
    std::uint64_t size = 0;
    unsigned mode = 0;  // permission bits, 07777 at most
    std::string sha256; // 64 lower-case hex digits of the bytes written
    // A derived file that was there already and was left alone: it carries
    // over the row an earlier version recorded for it, if any.
    bool kept = false;
};

// A folder the package created (it did not exist before).
struct LedgerFolder {
    std::string root;
    std::string path;
};

// An archive staged in the installer folder for the elevated step.
struct LedgerStaged {
    std::string archive; // "pl4_plugins.zip", "pl4_aps.zip"
    std::string root;
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    // The bundles the elevated step placed from it, each its absolute path
    // on a line of its own; empty until the step put them in place.
    std::string placedInto;
};

struct PackageFiles {
    std::string package; // dName
    int version = -1;
    std::string product;
    std::string target;
    bool soundsOnly = false;
    std::vector<LedgerFile> files;
    std::vector<LedgerFolder> folders;
    std::vector<LedgerStaged> staged;
};

// A package version as the ledger holds it.
struct LedgerPackage {
    std::int64_t id = 0;
    std::string name;
    int version = -1;
    std::string product;
    std::string target;
};

} // namespace pelorin::install
