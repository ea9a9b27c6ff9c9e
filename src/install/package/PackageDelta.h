#pragma once

#include "engine/download/RangePlan.h"
#include "install/package/PackageIndex.h"
#include "install/package/PackageSums.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::install {

// How the new version of a package can be put together from the old one: the
// streams of the new file whose bytes the old file holds already, and the
// byte ranges of the new file that must be fetched, adjacent ones joined.

struct ReusedStream {
    std::uint64_t from = 0; // offset in the old file
    std::uint64_t to = 0;   // offset in the new file
    std::uint64_t size = 0;
};

struct PackageDelta {
    std::vector<ReusedStream> reused;
    // Entry data of the new file that no old stream gives, merged, in order.
    std::vector<engine::ByteRange> fetch;
    std::size_t entries = 0;
    std::uint64_t reusedBytes = 0;
    std::uint64_t fetchBytes = 0;
};

// The digest of the old file's entry i: computed by the caller when it is
// first asked for (each at most once), none when it cannot be read.
using OldStreamDigest = std::function<std::optional<std::string>(std::size_t oldEntry)>;

// fresh: the new file's sums; freshIndex: its index, for the names (may be
// empty). A new stream is taken from an old one of the same size and digest;
// an old entry of the same name is asked first, so a package whose entries
// stayed in place reads each old stream once at most.
[[nodiscard]] PackageDelta PlanPackageDelta(const std::vector<PackageEntry>& old,
                                            const OldStreamDigest& oldDigest,
                                            const std::vector<EntrySum>& fresh,
                                            const std::vector<PackageEntry>& freshIndex);

} // namespace pelorin::install
