#include "install/package/PackageReader.h"

#include "base/Files.h"
#include "install/package/InflateLimit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>

namespace pelorin::install {

namespace {

base::Status malformed(std::string message) {
    return base::Status::Fail(base::ErrorCode::Format, std::move(message));
}

} // namespace

PackageReader::PackageReader() = default;

PackageReader::~PackageReader() {
    if (file_ != nullptr)
        std::fclose(file_);
}

std::uint64_t PackageReader::dataEnd() const {
    if (entries_.empty())
        return dataStart_;
    return entries_.back().offset + entries_.back().compressedSize;
}

base::Status PackageReader::open(const std::string& path) {
    if (file_ != nullptr)
        std::fclose(file_);
    entries_.clear();
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr)
        return base::ErrnoFailure("cannot open", path);
    if (::fseeko(file_, 0, SEEK_END) != 0)
        return base::ErrnoFailure("cannot seek in", path);
    fileSize_ = static_cast<std::uint64_t>(::ftello(file_));
    std::rewind(file_);

    unsigned char len[4];
    if (fileSize_ < 4)
        return malformed("shorter than the 4-byte header");
    if (std::fread(len, 1, 4, file_) != 4)
        return base::ErrnoFailure("cannot read", path);
    auto n = static_cast<std::int32_t>(std::uint32_t(len[0]) | std::uint32_t(len[1]) << 8 |
                                       std::uint32_t(len[2]) << 16 | std::uint32_t(len[3]) << 24);
    if (n < 0)
        return malformed("negative index length " + std::to_string(n));
    // Before the length is compared with the file: a sparse or huge file must
    // not get a huge index allocated either.
    if (static_cast<std::uint32_t>(n) > PackageIndexMaxBytes)
        return malformed("index length " + std::to_string(n) + " is over the limit of " +
                         std::to_string(PackageIndexMaxBytes) + " bytes");
    if (4 + std::uint64_t(n) > fileSize_)
        return malformed("index length " + std::to_string(n) + " runs past the end of the file");
    std::string index(static_cast<std::size_t>(n), '\0');
    if (n > 0 && std::fread(index.data(), 1, index.size(), file_) != index.size())
        return base::ErrnoFailure("cannot read", path);
    dataStart_ = 4 + std::uint64_t(n);
    if (base::Status st = ParsePackageIndex(index, dataStart_, entries_); !st.ok())
        return st;
    for (const PackageEntry& e : entries_) {
        if (e.offset + e.compressedSize > fileSize_)
            return malformed("entry \"" + e.name + "\" runs past the end of the file");
    }
    return {};
}

base::Status PackageReader::inflate(const PackageEntry& entry, const PackageSink& sink,
                                    std::uint64_t* inflatedSize) {
    std::uint64_t produced = 0;
    if (inflatedSize != nullptr)
        *inflatedSize = 0;
    if (file_ == nullptr)
        return base::Status::Fail(base::ErrorCode::Disk, "package not open");
    if (::fseeko(file_, static_cast<off_t>(entry.offset), SEEK_SET) != 0)
        return base::Status::Fail(base::ErrorCode::Disk,
                                  std::string("cannot seek: ") + std::strerror(errno));
    // One inflater and one read buffer for every entry of the package: a
    // package of thousands of small files must not allocate (and have the
    // system clear) half a megabyte for each of them.
    if (!inflater_) {
        inflater_ = std::make_unique<Inflater>();
        buffer_.resize(PackageChunkBytes);
    } else {
        inflater_->reset();
    }
    Inflater* inflater = inflater_.get();
    std::vector<char>& buf = buffer_;
    // Checked before each piece is handed over: the piece that passes the
    // limit never reaches the sink.
    base::Status tooLarge;
    const PackageSink limited = [&](std::string_view piece) {
        tooLarge = CheckInflateLimit(entry.compressedSize, produced);
        return tooLarge.ok() && sink(piece);
    };
    std::uint64_t left = entry.compressedSize;
    base::Status st;
    while (left > 0 && st.ok()) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        std::size_t got = std::fread(buf.data(), 1, want, file_);
        // open() saw the whole entry inside the file: a short read now is the
        // file system's failure (or the file shrank), not a damaged entry.
        if (got != want)
            return base::Status::Fail(base::ErrorCode::Disk, "file ends inside the entry");
        left -= got;
        st = inflater->feed(std::string_view(buf.data(), got), limited, produced);
    }
    if (inflatedSize != nullptr)
        *inflatedSize = produced;
    if (!tooLarge.ok())
        return tooLarge;
    if (st.ok() && !inflater->finished())
        return malformed("unexpected end of stream");
    return st;
}

} // namespace pelorin::install
