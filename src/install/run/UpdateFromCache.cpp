/*
 * Builds the start of a new package file out of streams found in an older cached one, so that a
 * later ranged download has only the gaps to fill. Control runs in a fixed order: the list of
 * stream digests is fetched and checked, then the new index, then the old file is opened, and only
 * after that is a partial file created. Streams are copied in two passes with a plan made between
 * them; the digests from the first pass feed the plan, and the set of offsets already filled
 * spares the second pass work. The resume record is written last, once the data is flushed. A
 * failure on the way comes back as a reason, not as an error.
 */
#include "install/run/UpdateFromCache.h"

#include "base/Files.h"
#include "base/Log.h"
#include "base/UniqueFd.h"
#include "base/WriteAll.h"
#include "engine/download/ExpectedSize.h"
#include "engine/download/RangeRecord.h"
#include "engine/download/Sha256.h"
#include "engine/worker/JobSources.h"
#include "engine/worker/RunWorker.h"
#include "install/package/FileRange.h"
#include "install/package/FreeSpaceGuard.h"
#include "install/package/PackageDelta.h"
#include "install/package/PackageReader.h"
#include "install/package/PackageSums.h"
#include "install/run/PackageCache.h"
#include "install/run/PackageHead.h"
#include "model/TbxDownload.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <unordered_map>

namespace pelorin::install {

namespace {

// A resume record names every range on a line of its own and is read only
// up to a size (RangeRecord.cpp): a package whose unchanged streams lie
// scattered past this is fetched whole.
constexpr std::size_t MaxReusedRanges = 4000;

UpdatePrepared notReady(std::string reason) {
    return UpdatePrepared{false, std::move(reason)};
}

// The entry sums from the first source whose file has the manifest's digest.
base::Result<std::vector<EntrySum>> FetchSums(engine::RunWorker& worker,
                                              const model::TbxDownload& job,
                                              const std::vector<engine::DownloadSource>& sources) {
    base::Failure last{base::ErrorCode::Other, "no source"};
    for (const engine::DownloadSource& source : sources) {
        base::Result<std::string> text = worker.fetchBytes(
            {PackageSumsPath(source.url), source.followRedirects}, 0, -1, PackageSumsMaxBytes);
        if (!text.ok()) {
            // A cancel ends the search at once; handled like other failures it would lead to a
            // request to the next source.
            if (text.code() == base::ErrorCode::Cancelled)
                return text.failure();
            last = text.failure();
            continue;
        }
        engine::Sha256 hash;
        hash.update(text.value());
        // The digest is compared before the text is parsed. finishHex can give an empty string,
        // but the caller has already turned away an empty EntrySums, so a failed hash cannot pass
        // as a match.
        if (hash.finishHex() != job.EntrySums) {
            last = base::Failure{base::ErrorCode::Checksum,
                                 engine::SourceLabel(source.url) +
                                     ": the entry sums do not match the manifest's EntrySums"};
            continue;
        }
        std::vector<EntrySum> sums;
        // No other source is tried here: one that passed the digest check would deliver the same
        // text.
        if (base::Status parsed = ParsePackageSums(text.value(), sums); !parsed.ok())
            return parsed.failure();
        return sums;
    }
    return last;
}

// Copies size bytes at from in one file to to in another; the SHA-256 of
// the bytes copied.
base::Result<std::string> CopyAndHash(int in, int out, std::uint64_t from, std::uint64_t to,
                                      std::uint64_t size, std::vector<char>& buffer,
                                      const std::string& inPath, const std::string& outPath) {
    engine::Sha256 hash;
    if (base::Status copied =
            CopyFileRange(in, from, out, to, size, buffer, inPath, outPath, &hash);
        !copied.ok())
        return copied.failure();
    std::string hex = hash.finishHex();
    // An empty digest becomes a failure, so a caller that gets a value can compare or keep it.
    if (hex.empty())
        return base::Failure{base::ErrorCode::Other, "cannot compute a SHA-256 of " + inPath};
    return hex;
}

// The count with its noun: 1 gives "1 entry", 0 and 2 give "0 entries" and "2 entries".
std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

UpdatePrepared PrepareUpdateFromCache(engine::RunWorker& worker, const model::TbxDownload& job,
                                      const std::string& cachePath, const std::string& partPath) {
    const std::string recordPath = engine::RangeRecordPath(partPath);
    // Leftovers go first: the O_EXCL open below fails on an existing partial file, and an old
    // record would name ranges this run has not written.
    RemoveFile(partPath);
    RemoveFile(recordPath);
    if (job.EntrySums.empty())
        return notReady("the manifest names no entry sums");
    if (!engine::IsSha256Hex(job.EntrySums))
        return notReady("the manifest's EntrySums is not 64 hex digits");
    const std::vector<engine::DownloadSource> sources = engine::SourcesOf(job);

    base::Result<std::vector<EntrySum>> sums = FetchSums(worker, job, sources);
    // A cancel also ends as not ready, told apart only by its text, so the caller has to ask the
    // worker itself.
    if (!sums.ok())
        return notReady("no entry sums: " + sums.message());
    if (sums.value().empty())
        return notReady("the package has no entries");
    const std::vector<EntrySum>& fresh = sums.value();
    // Takes the last listed stream as the end of the file: offset 900 and size 100 give 1000
    // bytes. The empty check above is what makes back() and front() valid.
    const std::uint64_t total = fresh.back().offset + fresh.back().size;
    if (!engine::ExpectedSizeOf(job.Size).agrees(static_cast<std::int64_t>(total)))
        return notReady("the entry sums name a file of " + std::to_string(total) +
                        " bytes, the manifest " +
                        engine::ExpectedSizeText(engine::ExpectedSizeOf(job.Size)));

    base::Result<PackageHead> head =
        FetchPackageHead(worker, job.dName, sources, fresh.front().offset);
    if (!head.ok())
        return notReady("no index: " + head.message());
    // The code below pairs fresh[n] with freshIndex[n] by position, so the two lists have to agree
    // before anything is copied.
    if (std::vector<std::string> problems = CompareSumsWithIndex(fresh, head.value().entries);
        !problems.empty())
        return notReady("the entry sums do not match the index: " + problems.front());

    PackageReader old;
    if (base::Status opened = old.open(cachePath); !opened.ok())
        return notReady("the cached package cannot be read: " + opened.message());
    const base::UniqueFd in(::open(cachePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return notReady("the cached package cannot be read: " + std::string(std::strerror(errno)));
    const std::vector<PackageEntry>& oldEntries = old.entries();
    const std::vector<PackageEntry>& freshIndex = head.value().entries;

    const base::UniqueFd out(
        ::open(partPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // From here on an early return goes through this, or the partial file would stay behind. The
    // reason is built before the call, so errno is read before the removals can change it.
    auto abandon = [&](const std::string& why) {
        RemoveFile(partPath);
        RemoveFile(recordPath);
        return notReady(why);
    };
    if (!out.valid())
        return abandon(base::ErrnoFailure("cannot create", partPath).message());
    // Asked before the resize, because ftruncate can give the file its full length as a hole
    // without the disk having room for the data.
    if (base::Status room = FreeSpaceGuard(out.get()).admit(total); !room.ok())
        return abandon(room.message());
    if (::ftruncate(out.get(), static_cast<off_t>(total)) != 0 ||
        !base::WriteAt(out.get(), head.value().bytes, 0))
        return abandon(base::ErrnoFailure("cannot write", partPath).message());

    // Most entries keep their name and size from version to version: each
    // such stream is copied to its new place and hashed on the way, so the
    // cached file is read once. Bytes that turn out to be another stream's
    // are left for the download to overwrite.
    std::vector<std::optional<std::string>> digests(oldEntries.size());
    std::set<std::uint64_t> placed; // new offsets that hold their stream already
    {
        std::unordered_map<std::string, std::size_t> byName;
        // emplace keeps the first of several old entries with the same name.
        for (std::size_t i = 0; i < oldEntries.size(); ++i)
            byName.emplace(oldEntries[i].name, i);
        std::vector<char> buffer(1024 * 1024);
        for (std::size_t n = 0; n < fresh.size() && n < freshIndex.size(); ++n) {
            if (worker.cancelRequested())
                return abandon("cancelled");
            const auto same = byName.find(freshIndex[n].name);
            // The sizes must be equal because the copy writes the old stream's length: 120 bytes
            // into a place for 100 would run into the next stream. An old stream that already has
            // a digest was copied once and is not read again here.
            if (same == byName.end() || oldEntries[same->second].compressedSize != fresh[n].size ||
                digests[same->second])
                continue;
            const PackageEntry& e = oldEntries[same->second];
            base::Result<std::string> digest =
                CopyAndHash(in.get(), out.get(), e.offset, fresh[n].offset, e.compressedSize,
                            buffer, cachePath, partPath);
            if (!digest.ok())
                return abandon(digest.message());
            // Kept even when it does not match this entry, since the plan may find that another
            // new entry needs those bytes.
            digests[same->second] = digest.value();
            if (digest.value() == fresh[n].sha256)
                placed.insert(fresh[n].offset);
        }
    }
    const PackageDelta delta = PlanPackageDelta(
        oldEntries,
        [&](std::size_t i) -> std::optional<std::string> {
            if (digests[i])
                return digests[i];
            // Reached for old streams the first pass did not copy. A read failure here means no
            // digest for that stream, whereas in the copy pass it ends the update.
            base::Result<std::string> d = Sha256OfFileRange(
                in.get(), oldEntries[i].offset, oldEntries[i].compressedSize, cachePath);
            return d.ok() ? std::optional<std::string>(d.value()) : std::nullopt;
        },
        fresh, freshIndex);
    if (delta.reused.empty())
        return abandon("none of its streams is in the cached package");

    std::vector<engine::ByteRange> done;
    // Range ends are inclusive: a data start of 4096 gives 0 to 4095, and a stream of 100 bytes at
    // 5000 gives 5000 to 5099. An empty stream is left out below because its end would fall before
    // its start.
    engine::AddRange(done, {0, static_cast<std::int64_t>(head.value().dataStart) - 1});
    for (const ReusedStream& r : delta.reused)
        if (r.size > 0)
            engine::AddRange(done, {static_cast<std::int64_t>(r.to),
                                    static_cast<std::int64_t>(r.to + r.size - 1)});
    // Tested before the second pass, so that a refusal does not first cost the copying of the
    // moved streams.
    if (done.size() > MaxReusedRanges)
        return abandon("its unchanged streams lie in " + std::to_string(done.size()) + " pieces");

    // Streams that moved, or came from an entry of another name.
    std::vector<char> buffer(1024 * 1024);
    for (const ReusedStream& r : delta.reused) {
        if (placed.count(r.to) != 0)
            continue;
        if (worker.cancelRequested())
            return abandon("cancelled");
        // Writes over what the first pass may have left at the new offset, such as a stream of the
        // same name and size with other content.
        if (base::Result<std::string> copied =
                CopyAndHash(in.get(), out.get(), r.from, r.to, r.size, buffer, cachePath, partPath);
            !copied.ok())
            return abandon(copied.message());
    }
    // The record may only name bytes that are on the disk.
    if (::fdatasync(out.get()) != 0)
        return abandon(base::ErrnoFailure("cannot write", partPath).message());
    // A run that stops before this point leaves no record, as the old one was removed at the
    // start, so nothing claims the unfinished bytes.
    if (base::Status recorded = engine::WriteRangeRecord(
            recordPath, engine::RangeRecord{job.SHA256, static_cast<std::int64_t>(total), done});
        !recorded.ok())
        return abandon(recorded.message());

    worker.log().WriteLog("Updating [" + job.dName +
                          "] from the cached package: " + std::to_string(delta.reused.size()) +
                          " of " + Plural(delta.entries, "entry", "entries") + " (" +
                          std::to_string(delta.reusedBytes) + " bytes) in place, " +
                          std::to_string(delta.fetchBytes) + " bytes to fetch in " +
                          Plural(delta.fetch.size(), "range", "ranges"));
    return UpdatePrepared{true, {}};
}

} // namespace pelorin::install
