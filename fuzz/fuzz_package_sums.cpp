// What an update reads from a server before it trusts a byte of the new
// package: its entry sums, the header and index fetched by a Range request,
// and the plan that puts the new file together from the cached one.
//
// Input: two bytes (little-endian) give the length of the sums text that
// follows; the rest is the start of the package.

#include "install/package/PackageDelta.h"
#include "install/package/PackageSums.h"
#include "install/run/PackageHead.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace pelorin::install;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t split = std::min<std::size_t>(data[0] | std::size_t(data[1]) << 8, size - 2);
    const std::string_view sumsText(reinterpret_cast<const char*>(data) + 2, split);
    const std::string_view headBytes(reinterpret_cast<const char*>(data) + 2 + split,
                                     size - 2 - split);

    std::vector<EntrySum> sums;
    const bool sumsRead = ParsePackageSums(sumsText, sums).ok();
    if (sumsRead) {
        // Sums are read in one form only: what was read is written back the same.
        std::vector<EntrySum> again;
        if (!ParsePackageSums(PackageSumsText(sums), again).ok() || again != sums)
            std::abort();
    }

    PackageHead head;
    std::uint64_t needed = 0;
    const bool headRead = ReadPackageHead(headBytes, 0, head, needed).ok();
    if (headRead && (head.bytes.size() != head.dataStart || head.dataStart < 4 ||
                     headBytes.substr(0, head.bytes.size()) != head.bytes))
        std::abort();
    if (!headRead && needed != 0 && needed <= headBytes.size())
        std::abort(); // asks for more than it had only when it had too little
    if (!sumsRead || !headRead)
        return 0;
    (void)CompareSumsWithIndex(sums, head.entries);

    // The old package is the fetched index; a stream's digest is the one of
    // the line at its position, so some of them match.
    const PackageDelta delta = PlanPackageDelta(
        head.entries,
        [&](std::size_t i) -> std::optional<std::string> {
            if (i >= sums.size())
                return std::nullopt;
            return sums[i].sha256;
        },
        sums, head.entries);
    std::uint64_t total = 0;
    for (const EntrySum& s : sums)
        total += s.size;
    std::uint64_t fetched = 0;
    std::int64_t lastEnd = -1;
    for (const auto& r : delta.fetch) {
        // Ranges within the entry data, in order, apart from each other.
        if (r.first <= lastEnd + 1 && lastEnd >= 0)
            std::abort();
        if (r.first < static_cast<std::int64_t>(sums.front().offset) ||
            static_cast<std::uint64_t>(r.last) >= sums.back().offset + sums.back().size)
            std::abort();
        fetched += static_cast<std::uint64_t>(r.size());
        lastEnd = r.last;
    }
    if (fetched != delta.fetchBytes || delta.fetchBytes + delta.reusedBytes != total)
        std::abort();
    return 0;
}
