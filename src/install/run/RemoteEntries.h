#pragma once

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "install/package/PackageIndex.h"
#include "model/Fwd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine {
class RunWorker;
}

namespace pelorin::install {

// A few entries of a package that is not in the cache, fetched from its
// servers into a sparse local copy of the package ("PL4_Core.bxp4.v3.repair.part"
// beside where the cached package would be): its header and index by one range request,
// then each wanted entry's zlib stream by ranged requests of its own, from
// every source of the job at once or from one alone. The copy holds the
// fetched bytes at their offsets and holes elsewhere, so the package reader
// reads it like the whole file. Both it and the file a stretch arrives in go
// when the object does.
class RemoteEntries final {
  public:
    // localPath: the sparse copy; its stretches arrive in localPath + ".part".
    RemoteEntries(engine::RunWorker& worker, const model::TbxDownload& job, std::string localPath);
    ~RemoteEntries();
    RemoteEntries(const RemoteEntries&) = delete;
    RemoteEntries& operator=(const RemoteEntries&) = delete;

    // What a fetch came to: done, refused by every server (none honours
    // ranges: the package is to be fetched whole), or failed (why).
    enum class Fetched { Done, NoRanges, Failed };

    // indexEnd: where the first entry's stream starts, which the ledger
    // knows; the header and index lie before it.
    [[nodiscard]] Fetched fetchIndex(std::uint64_t indexEnd, std::string& why);
    [[nodiscard]] const std::vector<PackageEntry>& entries() const { return entries_; }
    // only: that source alone (0 the chosen location), else every one.
    [[nodiscard]] Fetched fetchEntry(const PackageEntry& entry, std::optional<std::size_t> only,
                                     std::string& why);

    [[nodiscard]] std::size_t sourceCount() const;
    // "host:port" of a source, for the log.
    [[nodiscard]] std::string sourceLabel(std::size_t source) const;
    [[nodiscard]] const std::string& path() const { return localPath_; }
    // The bytes the fetches brought so far.
    [[nodiscard]] std::int64_t fetchedBytes() const { return fetched_; }

  private:
    [[nodiscard]] Fetched fetchSpan(std::uint64_t first, std::uint64_t size,
                                    std::optional<std::size_t> only, std::string& why);
    // The stretch that arrived, into the local copy at offset.
    [[nodiscard]] base::Status place(std::uint64_t offset, std::uint64_t size);

    engine::RunWorker& worker_;
    const model::TbxDownload& job_;
    const std::string localPath_;
    const std::string spanPath_;
    base::UniqueFd local_;
    std::vector<PackageEntry> entries_;
    std::int64_t fetched_ = 0;
};

} // namespace pelorin::install
