/*
 * Builds a package either in memory in one go or through a spool file on disk. Both add methods
 * wrap their input as a pull source for one shared routine, which deflates it onto the end of the
 * spool and notes its size, so entries_ and the spool keep the same order. finish() relies on that
 * order to turn sizes into file offsets, then copies the spool behind the header and index. A
 * failure while a stream or the output is being written sets failed_, after which adding and
 * finishing are refused.
 */
#include "install/package/PackageWriter.h"

#include "base/Files.h"
#include "install/package/ZlibStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::install {

std::string MakePackageBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<PackageEntry> index;
    std::string data;
    for (const auto& [name, content] : entries) {
        std::string z = DeflateZlib(content);
        // The offset stays 0, as the header's length is not known yet. Streams are appended in
        // index order, so position follows from the sizes.
        index.push_back(PackageEntry{name, z.size(), 0});
        data += z;
    }
    return PackageHeaderAndIndex(PackageIndexText(index)) + data;
}

PackageWriter::PackageWriter(std::string outputPath, int level)
    : outputPath_(std::move(outputPath)), level_(level) {}

PackageWriter::~PackageWriter() {
    discard();
}

// Can be called repeatedly: handle and path are cleared as they are released, so the destructor
// does nothing more after a successful finish().
void PackageWriter::discard() {
    if (spool_ != nullptr) {
        std::fclose(spool_);
        spool_ = nullptr;
    }
    if (!spoolPath_.empty()) {
        ::unlink(spoolPath_.c_str());
        spoolPath_.clear();
    }
}

base::Status PackageWriter::openSpool() {
    if (spool_ != nullptr)
        return {};
    // mkstemp replaces the X's in place, so pattern holds the real file name from here on.
    std::string pattern = outputPath_ + ".spool-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return base::ErrnoFailure("cannot create spool file", pattern);
    spool_ = ::fdopen(fd, "w+b");
    if (spool_ == nullptr) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return base::ErrnoFailure("cannot open spool file", pattern);
    }
    // Set only once the stream is open; the failure paths above remove the file themselves.
    spoolPath_ = pattern;
    return {};
}

base::Status PackageWriter::addFile(const std::string& entryName, const std::string& sourcePath) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(sourcePath.c_str(), "rb"),
                                                       &std::fclose);
    if (!in)
        return base::ErrnoFailure("cannot open", sourcePath);
    return addEntry(entryName, [&](char* buffer, std::size_t capacity, std::size_t& got) {
        got = std::fread(buffer, 1, capacity, in.get());
        // A short read is either the end of the file or an error, and only ferror tells them
        // apart. At the end got becomes 0, which addEntry takes as the end of the entry.
        if (got < capacity && std::ferror(in.get()))
            return base::ErrnoFailure("cannot read", sourcePath);
        return base::Status{};
    });
}

base::Status PackageWriter::addBytes(const std::string& entryName, std::string_view bytes) {
    std::size_t pos = 0;
    return addEntry(entryName, [&](char* buffer, std::size_t capacity, std::size_t& got) {
        // With 300 KiB of bytes and a 256 KiB buffer the calls give 262144, 45056 and then 0,
        // which ends the entry.
        got = std::min(capacity, bytes.size() - pos);
        std::memcpy(buffer, bytes.data() + pos, got);
        pos += got;
        return base::Status{};
    });
}

base::Status PackageWriter::addEntry(const std::string& entryName, const Source& source) {
    // The checks up to openSpool() leave failed_ alone, since the spool has not been touched:
    // after a refused name the caller can still add other entries.
    if (failed_)
        return base::Status::Fail(base::ErrorCode::Disk, "package writer already failed");
    if (std::string why = CheckPackageEntryName(entryName); !why.empty())
        return base::Status::Fail(base::ErrorCode::UnsafeEntry, "\"" + entryName + "\": " + why);
    if (entries_.size() >= PackageMaxEntries)
        return base::Status::Fail(base::ErrorCode::Format, "a package holds at most " +
                                                               std::to_string(PackageMaxEntries) +
                                                               " entries");
    if (base::Status st = openSpool(); !st.ok())
        return st;

    Deflater deflater(level_);
    std::vector<char> in(PackageChunkBytes);
    std::uint64_t written = 0;
    base::Status spoolWrite;
    const PackageSink toSpool = [&](std::string_view piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), spool_) != piece.size()) {
            spoolWrite = base::ErrnoFailure("cannot write spool file", spoolPath_);
            return false;
        }
        written += piece.size();
        return true;
    };
    for (bool atEnd = false; !atEnd;) {
        std::size_t got = 0;
        if (base::Status st = source(in.data(), in.size(), got); !st.ok()) {
            // The spool may already hold part of this stream with no entry to account for it,
            // which would shift every later offset, so the writer cannot go on.
            failed_ = true;
            return st;
        }
        // Only an empty read ends the entry, not a short one. An empty source goes straight to
        // finish() and still gets its own stream and entry.
        atEnd = got == 0;
        base::Status st = atEnd ? deflater.finish(toSpool)
                                : deflater.feed(std::string_view(in.data(), got), toSpool);
        if (!st.ok()) {
            failed_ = true;
            // When the sink stopped the deflater, the spool error carries the real cause, so it
            // takes precedence over the deflater's own status.
            return spoolWrite.ok() ? st : spoolWrite;
        }
    }
    // For now the offset is relative to the spool; finish() replaces it.
    entries_.push_back(PackageEntry{entryName, written, spooled_});
    spooled_ += written;
    // The line this entry adds to the index: name "~" size CR LF.
    indexBytes_ += entryName.size() + std::to_string(written).size() + 3;
    // An entry "a.wav" of 1234 compressed bytes adds 5 + 4 + 3 = 12. Counting here stops an
    // oversized package early, before the remaining entries are compressed.
    if (indexBytes_ > PackageIndexMaxBytes) {
        failed_ = true;
        return base::Status::Fail(base::ErrorCode::Format,
                                  "the index would be over the limit of " +
                                      std::to_string(PackageIndexMaxBytes) + " bytes");
    }
    return {};
}

base::Status PackageWriter::finish() {
    if (failed_)
        return base::Status::Fail(base::ErrorCode::Disk, "package writer already failed");
    if (std::vector<std::string> problems = CheckPackageEntryNames(entries_); !problems.empty())
        return base::Status::Fail(base::ErrorCode::UnsafeEntry, problems.front());
    std::string index = PackageIndexText(entries_);
    if (index.size() > PackageIndexMaxBytes)
        return base::Status::Fail(base::ErrorCode::Format,
                                  "the index is over the limit of " +
                                      std::to_string(PackageIndexMaxBytes) + " bytes");
    std::string header = PackageHeaderAndIndex(index);
    std::uint64_t dataStart = header.size();
    std::uint64_t offset = dataStart;
    // With 100 bytes of header and index and streams of 40 and 60 bytes, the offsets become 100
    // and 140.
    for (PackageEntry& e : entries_) {
        e.offset = offset;
        offset += e.compressedSize;
    }

    // A sibling of the output stays on the same file system, which rename needs to replace the
    // target in one step.
    std::string partPath = outputPath_ + ".part-XXXXXX";
    int fd = ::mkstemp(partPath.data());
    if (fd < 0)
        return base::ErrnoFailure("cannot create", partPath);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(::fdopen(fd, "wb"), &std::fclose);
    if (!out) {
        ::close(fd);
        ::unlink(partPath.c_str());
        return base::ErrnoFailure("cannot open", partPath);
    }
    // mkstemp creates the file for its owner only; a package is published data.
    ::fchmod(fd, 0644);
    // The status argument is built before the body runs, so errno is read before closing and
    // unlinking can change it.
    auto abandon = [&](base::Status st) {
        out.reset();
        ::unlink(partPath.c_str());
        failed_ = true;
        return st;
    };
    if (std::fwrite(header.data(), 1, header.size(), out.get()) != header.size())
        return abandon(base::ErrnoFailure("cannot write", partPath));
    if (spool_ != nullptr) {
        // A stream opened for update must be flushed or repositioned between writing and reading.
        // Without any entry there is no spool, and this copy is skipped.
        if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0)
            return abandon(base::ErrnoFailure("cannot rewind spool file", spoolPath_));
        std::vector<char> buf(PackageChunkBytes);
        for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), spool_)) > 0;) {
            if (std::fwrite(buf.data(), 1, n, out.get()) != n)
                return abandon(base::ErrnoFailure("cannot write", partPath));
        }
        if (std::ferror(spool_))
            return abandon(base::ErrnoFailure("cannot read spool file", spoolPath_));
    }
    // The package must be complete on disk before it takes the final name.
    if (std::fflush(out.get()) != 0 || ::fsync(::fileno(out.get())) != 0)
        return abandon(base::ErrnoFailure("cannot write", partPath));
    // Released first, because fclose ends the stream even when it fails and the deleter must not
    // close it again.
    if (std::fclose(out.release()) != 0)
        return abandon(base::ErrnoFailure("cannot write", partPath));
    if (std::rename(partPath.c_str(), outputPath_.c_str()) != 0)
        return abandon(base::ErrnoFailure("cannot rename to", outputPath_));
    discard();
    return {};
}

} // namespace pelorin::install
