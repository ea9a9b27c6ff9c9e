#pragma once

#include "base/Result.h"
#include "engine/download/RangedDownload.h"
#include "install/package/PackageIndex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::engine {
class RunWorker;
}

namespace pelorin::install {

// The header and index of a package file on a server, without its entries:
// what an update or a repair needs to know where each entry's stream lies.
struct PackageHead {
    std::string bytes; // the 4-byte header and the index, as in the file
    std::vector<PackageEntry> entries;
    std::uint64_t dataStart = 0; // where the first stream starts
};

// 4 + the index length that the first 4 bytes of a package name (bytes
// holds at least 4): where its header and index end, if the index fits.
[[nodiscard]] std::uint64_t PackageHeadLength(std::string_view bytes);

// Reads what a ranged request for the start of a package brought. With
// headBytes 0 the bytes may run on past the index; otherwise they must be
// the header and index exactly. Format when they are no package's start, or
// when the index is longer than the bytes (needed: how many it takes).
[[nodiscard]] base::Status ReadPackageHead(std::string_view bytes, std::uint64_t headBytes,
                                           PackageHead& head, std::uint64_t& needed);

// Fetches the header and index from the first source that gives them, in
// one Range request of headBytes (4 + the index length, where the entry sums
// put the first stream). Each failed source is logged.
[[nodiscard]] base::Result<PackageHead>
FetchPackageHead(engine::RunWorker& worker, const std::string& name,
                 const std::vector<engine::DownloadSource>& sources, std::uint64_t headBytes);

} // namespace pelorin::install
