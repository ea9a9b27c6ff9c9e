/*
 * Decides for each stream of a new package whether the old file can supply it or it must be
 * fetched. Size narrows the candidates and the digest settles the match; names only choose which
 * candidate is tried first.
 */
#include "install/package/PackageDelta.h"

#include <map>
#include <unordered_map>

namespace pelorin::install {

PackageDelta PlanPackageDelta(const std::vector<PackageEntry>& old,
                              const OldStreamDigest& oldDigest, const std::vector<EntrySum>& fresh,
                              const std::vector<PackageEntry>& freshIndex) {
    // Old entries by stream size, and by name.
    std::multimap<std::uint64_t, std::size_t> bySize;
    std::unordered_map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < old.size(); ++i) {
        bySize.emplace(old[i].compressedSize, i);
        // For a repeated name the first entry stays; later ones are still found through bySize.
        byName.emplace(old[i].name, i);
    }
    // The outer optional says whether the digest was asked for, the inner whether it could be
    // read, so a failed read is not repeated either.
    std::vector<std::optional<std::optional<std::string>>> digests(old.size());
    auto digestOf = [&](std::size_t i) -> const std::optional<std::string>& {
        if (!digests[i])
            digests[i] = oldDigest(i);
        return *digests[i];
    };
    auto matches = [&](std::size_t i, const EntrySum& want) {
        if (old[i].compressedSize != want.size)
            return false;
        const std::optional<std::string>& d = digestOf(i);
        return d && *d == want.sha256;
    };

    PackageDelta delta;
    delta.entries = fresh.size();
    for (std::size_t n = 0; n < fresh.size(); ++n) {
        const EntrySum& want = fresh[n];
        std::optional<std::size_t> source;
        // Relies on freshIndex listing entries in the same order as fresh.
        if (n < freshIndex.size()) {
            auto named = byName.find(freshIndex[n].name);
            if (named != byName.end() && matches(named->second, want))
                source = named->second;
        }
        for (auto [it, end] = bySize.equal_range(want.size); !source && it != end; ++it)
            if (matches(it->second, want))
                source = it->second;
        if (source) {
            delta.reused.push_back({old[*source].offset, want.offset, want.size});
            delta.reusedBytes += want.size;
        } else if (want.size > 0) {
            // Range ends are inclusive: offset 100 and size 50 give 100 to 149. Size 0 would end
            // before it starts, so an unmatched empty stream is neither reused nor fetched.
            engine::AddRange(delta.fetch, {static_cast<std::int64_t>(want.offset),
                                           static_cast<std::int64_t>(want.offset + want.size - 1)});
            delta.fetchBytes += want.size;
        }
    }
    return delta;
}

} // namespace pelorin::install
