/*
 * Builds a sparse local copy of a remote package, in which only the index and the entries asked
 * for hold real bytes, each at its offset in the package. Every stretch is first downloaded to a
 * side file and checked for its length, then copied into the local copy. fetchIndex has to succeed
 * before fetchEntry, because it opens and sizes the local copy. Failures come back as a Fetched
 * value, with the reason in why.
 */
#include "install/run/RemoteEntries.h"

#include "base/Files.h"
#include "base/ReadAll.h"
#include "base/WriteAll.h"
#include "engine/download/RangedDownload.h" // SourceLabel
#include "engine/worker/JobSources.h"
#include "engine/worker/RunWorker.h"
#include "install/package/FileRange.h"
#include "install/run/PackageCache.h"
#include "install/run/PackageHead.h"
#include "model/TbxDownload.h"

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace pelorin::install {

namespace {

// The stretches are copied into the local copy in blocks of this size.
constexpr std::size_t CopyBlockBytes = 1024 * 1024;

} // namespace

// spanPath_ is built from the member, since the parameter has been moved from by then; this needs
// localPath_ to be declared before spanPath_.
RemoteEntries::RemoteEntries(engine::RunWorker& worker, const model::TbxDownload& job,
                             std::string localPath)
    : worker_(worker), job_(job), localPath_(std::move(localPath)),
      spanPath_(localPath_ + ".part") {}

// Both files last only as long as this object, so whatever reads the local copy must be done
// before it goes.
RemoteEntries::~RemoteEntries() {
    local_.reset();
    RemoveFile(localPath_);
    RemoveFile(spanPath_);
}

std::size_t RemoteEntries::sourceCount() const {
    // The 1 stands for the job's own URL: with two other sources the count is 3.
    return 1 + job_.OtherSources.size();
}

std::string RemoteEntries::sourceLabel(std::size_t source) const {
    return engine::SourceLabel(engine::SourcesOf(job_).at(source).url);
}

RemoteEntries::Fetched RemoteEntries::fetchSpan(std::uint64_t first, std::uint64_t size,
                                                std::optional<std::size_t> only, std::string& why) {
    // One side file serves all stretches, so the bytes of the one before are removed first.
    RemoveFile(spanPath_);
    // The range includes its last byte: first 100 and size 50 give 100-149. A size of 0 would put
    // last before first, which is why fetchEntry returns early for empty entries.
    const engine::ByteRange span{static_cast<std::int64_t>(first),
                                 static_cast<std::int64_t>(first + size) - 1};
    std::optional<base::Result<engine::DownloadedFile>> got =
        worker_.fetchSpan(job_, spanPath_, span, only);
    if (!got) {
        why = only ? "the server at " + sourceLabel(*only) + " does not honour ranges"
                   : "no server of it honours ranges";
        return Fetched::NoRanges;
    }
    if (!got->ok()) {
        why = got->message();
        return Fetched::Failed;
    }
    if (got->value().bytes != span.size()) {
        why = "the bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) +
              " did not arrive whole";
        return Fetched::Failed;
    }
    // Counts only stretches that arrived whole, the index among them.
    fetched_ += got->value().bytes;
    return Fetched::Done;
}

// The side file starts at byte 0 of the stretch, while the local copy takes it at its package
// offset.
base::Status RemoteEntries::place(std::uint64_t offset, std::uint64_t size) {
    const base::UniqueFd in(::open(spanPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return base::ErrnoFailure("cannot open", spanPath_);
    std::vector<char> block(CopyBlockBytes);
    return CopyFileRange(in.get(), 0, local_.get(), offset, size, block, spanPath_, localPath_);
}

RemoteEntries::Fetched RemoteEntries::fetchIndex(std::uint64_t indexEnd, std::string& why) {
    // The test for less than 4 comes first because the subtraction is unsigned and would wrap to a
    // huge number.
    if (indexEnd < 4 || indexEnd - 4 > PackageIndexMaxBytes) {
        why = "the ledger places its first entry at byte " + std::to_string(indexEnd);
        return Fetched::Failed;
    }
    if (const Fetched f = fetchSpan(0, indexEnd, std::nullopt, why); f != Fetched::Done)
        return f;
    const base::UniqueFd in(::open(spanPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    base::ReadAllResult head;
    if (in.valid())
        head = base::ReadAll(in.get(), static_cast<std::size_t>(indexEnd));
    if (!in.valid() || !head.ok() || head.bytes.size() != indexEnd) {
        why = "cannot read the header that arrived";
        return Fetched::Failed;
    }
    // The ledger's first entry may start after the index ends, never before:
    // an index longer than the bytes fetched is no index for it.
    PackageHead read;
    std::uint64_t needed = 0;
    if (base::Status parsed = ReadPackageHead(head.bytes, 0, read, needed); !parsed.ok()) {
        why = "its index cannot be read: " + parsed.message();
        return Fetched::Failed;
    }
    const std::uint64_t dataStart = read.dataStart;
    entries_ = std::move(read.entries);
    // Takes the last entry listed as the one that ends the data. With indexEnd 5000 and a last
    // entry of 1000 bytes at 90000, the local copy is sized to 91000, and the gaps read as zeros
    // until fetchEntry fills them.
    const std::uint64_t end =
        entries_.empty() ? dataStart : entries_.back().offset + entries_.back().compressedSize;
    // O_TRUNC empties a leftover file, so no old bytes can show through in the gaps.
    local_.reset(
        ::open(localPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    base::Status made =
        local_.valid() ? base::Status{} : base::ErrnoFailure("cannot create", localPath_);
    if (made.ok() && ::ftruncate(local_.get(), static_cast<off_t>(std::max(end, indexEnd))) != 0)
        made = base::ErrnoFailure("cannot size", localPath_);
    if (made.ok() && !base::WriteAt(local_.get(), head.bytes, 0))
        made = base::ErrnoFailure("cannot write", localPath_);
    if (!made.ok()) {
        why = made.message();
        return Fetched::Failed;
    }
    return Fetched::Done;
}

RemoteEntries::Fetched RemoteEntries::fetchEntry(const PackageEntry& entry,
                                                 std::optional<std::size_t> only,
                                                 std::string& why) {
    if (!local_.valid()) {
        why = "the package's index has not arrived";
        return Fetched::Failed;
    }
    if (entry.compressedSize == 0)
        return Fetched::Done; // nothing to fetch; unpacking it tells what it is
    if (const Fetched f = fetchSpan(entry.offset, entry.compressedSize, only, why);
        f != Fetched::Done)
        return f;
    if (base::Status placed = place(entry.offset, entry.compressedSize); !placed.ok()) {
        why = placed.message();
        return Fetched::Failed;
    }
    return Fetched::Done;
}

} // namespace pelorin::install
