/*
 * Reads the start of a package file, a 4-byte length followed by the index, and turns it into a
 * PackageHead. FetchPackageHead asks one source after another for exactly that range and hands the
 * bytes to ReadPackageHead, which checks the length before it parses the index. A head is filled
 * in only when every check has passed.
 */
#include "install/run/PackageHead.h"

#include "base/Log.h"
#include "engine/worker/RunWorker.h"

namespace pelorin::install {

namespace {

base::Status malformed(const std::string& why) {
    return base::Status::Fail(base::ErrorCode::Format, why);
}

} // namespace

std::uint64_t PackageHeadLength(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The length is little-endian: bytes 10 01 00 00 give 272, so the head ends at 276. Adding in
    // 64 bits keeps a length of 0xFFFFFFFF from wrapping round to 3.
    return 4 + std::uint64_t{std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                             std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24};
}

base::Status ReadPackageHead(std::string_view bytes, std::uint64_t headBytes, PackageHead& head,
                             std::uint64_t& needed) {
    needed = 0;
    if (bytes.size() < 4)
        return malformed("the package starts with fewer than 4 bytes");
    const std::uint64_t length = PackageHeadLength(bytes);
    // PackageHeadLength is at least 4, so the subtraction cannot wrap. The limit is tested before
    // needed is set, so a caller is never told to fetch an absurd amount.
    if (length - 4 > PackageIndexMaxBytes)
        return malformed("the package names an index of " +
                         std::to_string(static_cast<std::int32_t>(length - 4)) + " bytes");
    if (headBytes != 0 && length != headBytes)
        return malformed("the package's index ends at " + std::to_string(length) + ", not at " +
                         std::to_string(headBytes));
    // Only this failure sets needed; a value other than 0 tells the caller that more bytes could
    // help.
    if (bytes.size() < length) {
        needed = length;
        return malformed("the index runs past the " + std::to_string(bytes.size()) +
                         " bytes fetched");
    }
    std::vector<PackageEntry> entries;
    if (base::Status parsed = ParsePackageIndex(bytes.substr(4, length - 4), length, entries);
        !parsed.ok())
        return parsed;
    head.bytes = std::string(bytes.substr(0, length));
    head.entries = std::move(entries);
    head.dataStart = length;
    return {};
}

base::Result<PackageHead> FetchPackageHead(engine::RunWorker& worker, const std::string& name,
                                           const std::vector<engine::DownloadSource>& sources,
                                           std::uint64_t headBytes) {
    // This is what an empty list of sources returns; otherwise the last source's failure replaces
    // it.
    base::Failure last{base::ErrorCode::Other, "no source for [" + name + "]"};
    for (const engine::DownloadSource& source : sources) {
        if (worker.cancelRequested())
            return base::Failure{base::ErrorCode::Cancelled, "cancelled"};
        // The end of the range is inclusive: 276 bytes are asked for as 0 to 275.
        const base::Result<std::string> got =
            worker.fetchBytes(source, 0, static_cast<std::int64_t>(headBytes) - 1, headBytes);
        PackageHead head;
        std::uint64_t needed = 0;
        const base::Status read = got.ok() ? ReadPackageHead(got.value(), headBytes, head, needed)
                                           : base::Status(got.failure());
        if (read.ok())
            return head;
        // A cancelled fetch ends the search, while other failures move on to the next source.
        if (read.code() == base::ErrorCode::Cancelled)
            return read.failure();
        last = read.failure();
        worker.log().WriteLog("The index of [" + name + "] could not be fetched from " +
                              engine::SourceLabel(source.url) + ": " + read.message());
    }
    return last;
}

} // namespace pelorin::install
