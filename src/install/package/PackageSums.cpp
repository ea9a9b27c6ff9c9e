#include "install/package/PackageSums.h"

#include "base/Files.h"
#include "base/UniqueFd.h"
#include "engine/download/Sha256.h"
#include "install/package/PackageReader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace pelorin::install {

namespace {

base::Status malformed(std::size_t lineNo, const std::string& why) {
    return base::Status::Fail(base::ErrorCode::Format,
                              "sums line " + std::to_string(lineNo) + " " + why);
}

bool readNumber(std::string_view text, std::uint64_t& n) {
    const char* end = text.data() + text.size();
    auto [next, ec] = std::from_chars(text.data(), end, n);
    // No leading zeros, no sign: one way of writing each number.
    return !text.empty() && ec == std::errc() && next == end &&
           (text.size() == 1 || text[0] != '0');
}

bool isLowerHex(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

std::string PackageSumsPath(const std::string& packagePath) {
    return packagePath + ".sums";
}

std::string PackageSumsText(const std::vector<EntrySum>& sums) {
    std::string text;
    for (const EntrySum& s : sums)
        text += std::to_string(s.offset) + " " + std::to_string(s.size) + " " + s.sha256 + "\n";
    return text;
}

base::Status ParsePackageSums(std::string_view text, std::vector<EntrySum>& sums) {
    sums.clear();
    if (text.size() > PackageSumsMaxBytes)
        return base::Status::Fail(base::ErrorCode::Format,
                                  "sums of " + std::to_string(text.size()) +
                                      " bytes are over the limit of " +
                                      std::to_string(PackageSumsMaxBytes) + " bytes");
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (sums.size() == PackageMaxEntries)
            return malformed(lineNo, "is past the " + std::to_string(PackageMaxEntries) +
                                         " entries a package may have");
        const std::size_t first = line.find(' ');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(' ', first + 1);
        EntrySum sum;
        if (second == std::string_view::npos || !readNumber(line.substr(0, first), sum.offset) ||
            !readNumber(line.substr(first + 1, second - first - 1), sum.size) ||
            !isLowerHex(line.substr(second + 1)))
            return malformed(lineNo, "is not OFFSET SIZE SHA256");
        const std::uint64_t expected =
            sums.empty() ? sum.offset : sums.back().offset + sums.back().size;
        if (sums.empty() ? sum.offset < 4 : sum.offset != expected)
            return malformed(lineNo, "does not start where the stream before it ends");
        // No file is longer than an off_t can say.
        if (sum.offset > INT64_MAX || sum.size > INT64_MAX - sum.offset)
            return malformed(lineNo, "has an impossible size");
        sum.sha256 = std::string(line.substr(second + 1));
        sums.push_back(std::move(sum));
    }
    return {};
}

base::Result<std::string> Sha256OfFileRange(int fd, std::uint64_t offset, std::uint64_t size,
                                            const std::string& path) {
    const auto endsEarly = [&path] {
        return base::Failure{base::ErrorCode::Disk, "cannot read " + path + ": it ends early"};
    };
    // No file holds a byte past what an off_t can say.
    if (offset > INT64_MAX || size > INT64_MAX - offset)
        return endsEarly();
    engine::Sha256 hash;
    const auto from = static_cast<std::int64_t>(offset);
    const std::int64_t got = hash.updateFromFile(fd, from, from + static_cast<std::int64_t>(size));
    if (got < 0)
        return base::ErrnoFailure("cannot read", path).failure();
    if (static_cast<std::uint64_t>(got) < size)
        return endsEarly();
    std::string hex = hash.finishHex();
    if (hex.empty())
        return base::Failure{base::ErrorCode::Other, "cannot compute a SHA-256 of " + path};
    return hex;
}

base::Result<std::vector<EntrySum>> SumPackageFile(const std::string& path) {
    PackageReader reader;
    if (base::Status opened = reader.open(path); !opened.ok())
        return opened.failure();
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return base::ErrnoFailure("cannot open", path).failure();
    std::vector<EntrySum> sums;
    sums.reserve(reader.entries().size());
    for (const PackageEntry& e : reader.entries()) {
        base::Result<std::string> digest =
            Sha256OfFileRange(fd.get(), e.offset, e.compressedSize, path);
        if (!digest.ok())
            return digest.failure();
        sums.push_back(EntrySum{e.offset, e.compressedSize, std::move(digest.value())});
    }
    return sums;
}

std::vector<std::string> CompareSumsWithIndex(const std::vector<EntrySum>& sums,
                                              const std::vector<PackageEntry>& index) {
    std::vector<std::string> problems;
    if (sums.size() != index.size())
        problems.push_back("the sums have " + std::to_string(sums.size()) + " lines, the package " +
                           std::to_string(index.size()) + " entries");
    for (std::size_t i = 0; i < std::min(sums.size(), index.size()); ++i) {
        if (sums[i].offset != index[i].offset || sums[i].size != index[i].compressedSize)
            problems.push_back(
                "\"" + index[i].name + "\": the sums name " + std::to_string(sums[i].size) +
                " bytes at " + std::to_string(sums[i].offset) + ", the index " +
                std::to_string(index[i].compressedSize) + " at " + std::to_string(index[i].offset));
    }
    return problems;
}

} // namespace pelorin::install
