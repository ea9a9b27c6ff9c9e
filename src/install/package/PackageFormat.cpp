/*
 * Reads and writes packages: a 4-byte little-endian index length, an index with one line per
 * entry, then the entries' zlib streams back to back in index order. The index holds sizes but no
 * offsets, so ParsePackageIndex derives these by adding up the sizes. PackageWriter compresses
 * entries into a spool file, because the index comes first but its sizes are known only
 * afterwards; finish then joins header and spool under the final name. PackageReader must be
 * opened before inflate, which streams an entry through a reused Inflater to the caller's sink.
 */
#include "install/package/PackageFormat.h"

#include "base/TextUtil.h"
#include "install/package/InflateLimit.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// One buffer size for file reads, deflate output and inflate output: large
// enough for throughput, small enough that peak memory stays flat.
constexpr std::size_t kChunk = 256 * 1024;

PackageStatus fail(PackageErrorCode code, std::string message) {
    return PackageStatus{code, std::move(message)};
}

PackageStatus ioFail(const std::string& what, const std::string& path) {
    return fail(PackageErrorCode::Io, what + " " + path + ": " + std::strerror(errno));
}

// zlib describes damaged data in msg but may leave it null for other conditions, so the common
// codes get a text of their own.
std::string zlibMessage(const z_stream& zs, int rc) {
    if (zs.msg != nullptr)
        return zs.msg;
    switch (rc) {
    case Z_NEED_DICT:
        return "stream needs a preset dictionary";
    case Z_MEM_ERROR:
        return "out of memory";
    case Z_BUF_ERROR:
        return "unexpected end of stream";
    default:
        return "zlib error " + std::to_string(rc);
    }
}

} // namespace

// Inflates one zlib stream fed in arbitrary pieces.
class Inflater final {
  public:
    // zs_ is zeroed, so zlib uses its default allocators. A failed start is remembered in ok_ and
    // reported by feed, as a constructor has no status to return.
    Inflater() { ok_ = inflateInit(&zs_) == Z_OK; }
    ~Inflater() { inflateEnd(&zs_); }
    // The zlib state belongs to this one z_stream; a copy would release it a second time.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    [[nodiscard]] bool finished() const { return finished_; }
    // Ready for the next stream; the buffers stay.
    void reset() {
        finished_ = false;
        if (ok_)
            ok_ = inflateReset(&zs_) == Z_OK;
    }

    // Pushes one piece of the stream through zlib and hands the output to sink in blocks of at
    // most kChunk bytes. produced is added to, not set, so one total can run over many calls.
    // Success does not mean that the stream is complete: the caller must ask finished() after the
    // last piece.
    PackageStatus feed(std::string_view in, const PackageSink& sink, std::uint64_t& produced) {
        if (!ok_)
            return fail(PackageErrorCode::Inflate, "cannot start zlib");
        if (finished_) {
            if (in.empty())
                return {};
            return fail(PackageErrorCode::Inflate, "data after the end of the zlib stream");
        }
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs_.avail_in = static_cast<uInt>(in.size());
        do {
            zs_.next_out = reinterpret_cast<Bytef*>(out_.data());
            zs_.avail_out = static_cast<uInt>(out_.size());
            int rc = inflate(&zs_, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that this call could make no progress, which is normal between
            // pieces. Z_NEED_DICT is not negative but is refused as well, since no dictionary is
            // ever supplied.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(PackageErrorCode::Inflate, zlibMessage(zs_, rc));
            std::size_t n = out_.size() - zs_.avail_out;
            if (n > 0) {
                // Counted before the sink runs, because the sink made by PackageReader::inflate
                // reads this total and needs the current piece included.
                produced += n;
                if (!sink(std::string_view(out_.data(), n)))
                    return fail(PackageErrorCode::Aborted, "stopped by the receiver");
            }
            if (rc == Z_STREAM_END) {
                finished_ = true;
                if (zs_.avail_in > 0)
                    return fail(PackageErrorCode::Inflate, "data after the end of the zlib stream");
                return {};
            }
            // A full output buffer can hide more pending output, so the loop calls zlib again even
            // with no input left; when nothing was pending, that extra call ends here.
            if (rc == Z_BUF_ERROR && n == 0)
                break; // needs more input
        } while (zs_.avail_in > 0 || zs_.avail_out == 0);
        return {};
    }

  private:
    z_stream zs_{};
    std::vector<char> out_ = std::vector<char>(kChunk);
    bool ok_ = false;
    bool finished_ = false;
};

namespace {

// Shifting byte by byte makes the result independent of the machine's byte order: 300 becomes 2C
// 01 00 00.
void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string indexText(const std::vector<PackageEntry>& entries) {
    std::string text;
    for (const PackageEntry& e : entries)
        text += e.name + "~" + std::to_string(e.compressedSize) + "\r\n";
    return text;
}

// The length counts the index without its own four bytes. One entry "a.wav" of 10 compressed bytes
// gives "a.wav~10" CR LF, an index of 10 bytes and a header of 14.
std::string headerFor(const std::string& index) {
    unsigned char len[4];
    putLe32(len, static_cast<std::uint32_t>(index.size()));
    return std::string(reinterpret_cast<const char*>(len), 4) + index;
}

} // namespace

// Gives each entry the sum of the sizes before it as its offset. The lines "a~10" and "b~5" with
// CR LF take 11 bytes, so with the 4-byte length the data starts at 15, a lies at 15 and b at 25.
// Names are not judged here. After a failure, entries may hold the lines that came before the bad
// one.
PackageStatus ParsePackageIndex(std::string_view index, std::uint64_t dataStart,
                                std::vector<PackageEntry>& entries) {
    entries.clear();
    if (index.size() > PackageIndexMaxBytes)
        return fail(PackageErrorCode::Format, "index of " + std::to_string(index.size()) +
                                                  " bytes is over the limit of " +
                                                  std::to_string(PackageIndexMaxBytes) + " bytes");
    std::uint64_t offset = dataStart;
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    while (pos < index.size()) {
        std::size_t end = index.find('\n', pos);
        std::string_view line =
            index.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // The last line may lack its line feed; pos then goes straight to the end.
        pos = end == std::string_view::npos ? index.size() : end + 1;
        ++lineNo;
        // Tested only when a further line exists, so exactly PackageMaxEntries entries still pass.
        if (entries.size() == PackageMaxEntries)
            return fail(PackageErrorCode::Format,
                        "index lists more than " + std::to_string(PackageMaxEntries) + " entries");
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first "~" ends the name, so a second one lands in the number and fails there. A
        // blank line has none and is refused too.
        std::size_t tilde = line.find('~');
        if (tilde == std::string_view::npos)
            return fail(PackageErrorCode::Format,
                        "index line " + std::to_string(lineNo) + " has no \"~\"");
        std::string_view number = line.substr(tilde + 1);
        std::uint64_t size = 0;
        // from_chars takes no sign or leading blank for an unsigned value, and next must reach the
        // end, so "+5" and "12x" are refused. A value beyond 64 bits is reported through ec.
        auto [next, ec] = std::from_chars(number.data(), number.data() + number.size(), size);
        if (number.empty() || number.size() > 100 || ec != std::errc() ||
            next != number.data() + number.size())
            return fail(PackageErrorCode::Format,
                        "index line " + std::to_string(lineNo) + " has no size after \"~\"");
        // Keeps the running offset from wrapping; PackageReader::open relies on this when it adds
        // an entry's offset and size.
        if (size > UINT64_MAX - offset)
            return fail(PackageErrorCode::Format,
                        "index line " + std::to_string(lineNo) + " has an impossible size");
        entries.push_back(PackageEntry{std::string(line.substr(0, tilde)), size, offset});
        offset += size;
    }
    return {};
}

// Returns the reason for refusing the name, or an empty text when it is good. It looks at one name
// alone; clashes between entries are found by FindPackageNameProblems.
std::string CheckPackageEntryName(std::string_view name) {
    if (name.empty())
        return "empty name";
    for (char c : name) {
        if (c == '~')
            return "\"~\" ends the name in the index";
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // would pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "control character in name";
    }
    if (name.front() == '\\' || name.front() == '/' || name.find(':') != std::string_view::npos)
        return "not a relative path";
    if (!HasOnlyPlainElements(name, "\\/"))
        return "empty, \".\" or \"..\" path element";
    return {};
}

// Names with equal keys land on the same file where ASCII case is ignored: "Data\A.wav" and
// "data/a.WAV" both give "data/a.wav". Bytes outside ASCII are kept, so names differing only in
// the case of such letters count as different.
std::string PackageEntryLandingKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// The first pass reports bad names and duplicates and records the rest; the second finds files
// that stand where another entry needs a folder. An entry is reported at most once. The containers
// hold pointers into entries, which must therefore not change during the call.
std::vector<PackageNameProblem> FindPackageNameProblems(const std::vector<PackageEntry>& entries) {
    std::vector<PackageNameProblem> problems;
    auto quoted = [](const std::string& name) { return "\"" + name + "\""; };
    // Landing key -> the first entry that lands there.
    std::unordered_map<std::string, const PackageEntry*> files;
    // Kept in index order, which the unordered map would lose, so that the second pass reports in
    // a stable order.
    std::vector<std::pair<const PackageEntry*, std::string>> landed;
    for (const PackageEntry& e : entries) {
        if (std::string why = CheckPackageEntryName(e.name); !why.empty()) {
            problems.push_back({e.name, why});
            continue;
        }
        std::string key = PackageEntryLandingKey(e.name);
        auto [it, inserted] = files.emplace(key, &e);
        if (!inserted) {
            problems.push_back({e.name, "lands on the same file as " + quoted(it->second->name)});
            continue;
        }
        landed.emplace_back(&e, std::move(key));
    }
    // Checked once every file is known, so the order of the two entries in the
    // index does not matter.
    for (const auto& [entry, key] : landed) {
        // Looks up the parents only: "a/b/c.wav" asks for "a" and "a/b". The full key is left out,
        // as it would find the entry itself.
        for (std::size_t slash = key.find('/'); slash != std::string::npos;
             slash = key.find('/', slash + 1)) {
            auto it = files.find(key.substr(0, slash));
            if (it != files.end()) {
                problems.push_back({entry->name, "needs a folder where " +
                                                     quoted(it->second->name) + " is a file"});
                break;
            }
        }
    }
    return problems;
}

std::vector<std::string> CheckPackageEntryNames(const std::vector<PackageEntry>& entries) {
    std::vector<std::string> lines;
    for (const PackageNameProblem& p : FindPackageNameProblems(entries))
        lines.push_back("\"" + p.entryName + "\": " + p.reason);
    return lines;
}

// feed also succeeds when the input merely runs out, so finished() is what tells a cut stream from
// a whole one. On failure, out keeps what was inflated up to then.
PackageStatus InflateZlib(std::string_view compressed, std::string& out) {
    out.clear();
    Inflater inflater;
    std::uint64_t produced = 0;
    PackageStatus st = inflater.feed(
        compressed,
        [&out](std::string_view piece) {
            out.append(piece);
            return true;
        },
        produced);
    if (st.ok() && !inflater.finished())
        return fail(PackageErrorCode::Inflate, "unexpected end of stream");
    return st;
}

std::string MakePackageBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<PackageEntry> index;
    std::string data;
    for (const auto& [name, content] : entries) {
        // compressBound gives the worst case; compress2 then replaces size with the bytes really
        // used, and z is cut to that.
        uLongf size = compressBound(static_cast<uLong>(content.size()));
        std::string z(size, '\0');
        compress2(reinterpret_cast<Bytef*>(z.data()), &size,
                  reinterpret_cast<const Bytef*>(content.data()),
                  static_cast<uLong>(content.size()), Z_BEST_COMPRESSION);
        z.resize(size);
        index.push_back(PackageEntry{name, z.size(), 0});
        data += z;
    }
    return headerFor(indexText(index)) + data;
}

// ---------------------------------------------------------------- writer

PackageWriter::PackageWriter(std::string outputPath, int level)
    : outputPath_(std::move(outputPath)), level_(level) {}

PackageWriter::~PackageWriter() {
    discard();
}

// Clears each member once it is released, so a further call, such as the destructor's after
// finish, does nothing.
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

// Called for each entry, but creates the spool only once. A writer without entries never gets one,
// which finish allows for.
PackageStatus PackageWriter::openSpool() {
    if (spool_ != nullptr)
        return {};
    std::string pattern = outputPath_ + ".spool-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return ioFail("cannot create spool file", pattern);
    spool_ = ::fdopen(fd, "w+b");
    if (spool_ == nullptr) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return ioFail("cannot open spool file", pattern);
    }
    // Recorded only once the stream is open, so discard has no name to unlink after the failures
    // above.
    spoolPath_ = pattern;
    return {};
}

PackageStatus PackageWriter::addFile(const std::string& entryName, const std::string& sourcePath) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(sourcePath.c_str(), "rb"),
                                                       &std::fclose);
    if (!in)
        return ioFail("cannot open", sourcePath);
    return addEntry(entryName, [&](char* buffer, std::size_t capacity, std::size_t& got) {
        got = std::fread(buffer, 1, capacity, in.get());
        // A short read is normal at the end of the file; only ferror makes it a failure.
        if (got < capacity && std::ferror(in.get()))
            return ioFail("cannot read", sourcePath);
        return PackageStatus{};
    });
}

// pos lives outside the lambda, so each call goes on where the last one stopped. Once all bytes
// are handed out, got is 0, which addEntry takes as the end.
PackageStatus PackageWriter::addBytes(const std::string& entryName, std::string_view bytes) {
    std::size_t pos = 0;
    return addEntry(entryName, [&](char* buffer, std::size_t capacity, std::size_t& got) {
        got = std::min(capacity, bytes.size() - pos);
        std::memcpy(buffer, bytes.data() + pos, got);
        pos += got;
        return PackageStatus{};
    });
}

// Pulls input from source, deflates it and appends the stream to the spool. Refusals before the
// compression loop leave the spool's data untouched and the writer usable. A failure inside the
// loop sets failed_, because a partial stream in the spool would shift every later entry.
PackageStatus PackageWriter::addEntry(const std::string& entryName, const Source& source) {
    if (failed_)
        return fail(PackageErrorCode::Io, "package writer already failed");
    if (std::string why = CheckPackageEntryName(entryName); !why.empty())
        return fail(PackageErrorCode::BadName, "\"" + entryName + "\": " + why);
    if (entries_.size() >= PackageMaxEntries)
        return fail(PackageErrorCode::Format,
                    "a package holds at most " + std::to_string(PackageMaxEntries) + " entries");
    if (PackageStatus st = openSpool(); !st.ok())
        return st;

    z_stream zs{};
    if (deflateInit(&zs, level_) != Z_OK)
        return fail(PackageErrorCode::Io, "cannot start zlib");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, &deflateEnd);
    std::vector<char> in(kChunk);
    std::vector<char> out(kChunk);
    std::uint64_t written = 0;
    bool atEnd = false;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // zlib reads straight from the buffer, so it is refilled only when all of the earlier
        // input is used up.
        if (zs.avail_in == 0 && !atEnd) {
            std::size_t got = 0;
            if (PackageStatus st = source(in.data(), in.size(), got); !st.ok()) {
                failed_ = true;
                return st;
            }
            // An empty read switches deflate to Z_FINISH, which is repeated until Z_STREAM_END.
            // Empty content therefore still yields a short, complete zlib stream.
            atEnd = got == 0;
            zs.next_in = reinterpret_cast<Bytef*>(in.data());
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&zs, atEnd ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) {
            failed_ = true;
            return fail(PackageErrorCode::Io, "deflate failed");
        }
        std::size_t n = out.size() - zs.avail_out;
        if (n > 0 && std::fwrite(out.data(), 1, n, spool_) != n) {
            failed_ = true;
            return ioFail("cannot write spool file", spoolPath_);
        }
        written += n;
    }
    // The offset counts from the start of the spool for now; finish replaces it with the position
    // in the package.
    entries_.push_back(PackageEntry{entryName, written, spooled_});
    spooled_ += written;
    // The line this entry adds to the index: name "~" size CR LF.
    indexBytes_ += entryName.size() + std::to_string(written).size() + 3;
    // The entry is already in the spool and in entries_ and is not taken back, so the writer fails
    // for good.
    if (indexBytes_ > PackageIndexMaxBytes) {
        failed_ = true;
        return fail(PackageErrorCode::Format, "the index would be over the limit of " +
                                                  std::to_string(PackageIndexMaxBytes) + " bytes");
    }
    return {};
}

// Writes header and spool to a temporary file beside the output and renames it, so a failed write
// never leaves half a package under the final name. The spool is removed at the end while entries_
// stays filled, so call this once, after the last entry.
PackageStatus PackageWriter::finish() {
    if (failed_)
        return fail(PackageErrorCode::Io, "package writer already failed");
    // addEntry checked each name by itself; two entries that clash come to light only here.
    if (std::vector<std::string> problems = CheckPackageEntryNames(entries_); !problems.empty())
        return fail(PackageErrorCode::BadName, problems.front());
    std::string index = indexText(entries_);
    if (index.size() > PackageIndexMaxBytes)
        return fail(PackageErrorCode::Format, "the index is over the limit of " +
                                                  std::to_string(PackageIndexMaxBytes) + " bytes");
    std::string header = headerFor(index);
    std::uint64_t dataStart = header.size();
    std::uint64_t offset = dataStart;
    // With a 14-byte header and a first entry of 10 bytes, the second entry starts at 24.
    for (PackageEntry& e : entries_) {
        e.offset = offset;
        offset += e.compressedSize;
    }

    std::string partPath = outputPath_ + ".part-XXXXXX";
    int fd = ::mkstemp(partPath.data());
    if (fd < 0)
        return ioFail("cannot create", partPath);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(::fdopen(fd, "wb"), &std::fclose);
    if (!out) {
        ::close(fd);
        ::unlink(partPath.c_str());
        return ioFail("cannot open", partPath);
    }
    // mkstemp creates the file for its owner only; a package is published data.
    ::fchmod(fd, 0644);
    // The status is built before this runs, so closing and unlinking cannot disturb the errno text
    // in it.
    auto abandon = [&](PackageStatus st) {
        out.reset();
        ::unlink(partPath.c_str());
        failed_ = true;
        return st;
    };
    if (std::fwrite(header.data(), 1, header.size(), out.get()) != header.size())
        return abandon(ioFail("cannot write", partPath));
    if (spool_ != nullptr) {
        // A stream opened for both needs a flush or a seek between writing and reading, and the
        // copy has to start at the first byte.
        if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0)
            return abandon(ioFail("cannot rewind spool file", spoolPath_));
        std::vector<char> buf(kChunk);
        for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), spool_)) > 0;) {
            if (std::fwrite(buf.data(), 1, n, out.get()) != n)
                return abandon(ioFail("cannot write", partPath));
        }
        // fread returns 0 for an error as well as for the end, so the end of the loop alone does
        // not prove a full copy.
        if (std::ferror(spool_))
            return abandon(ioFail("cannot read spool file", spoolPath_));
    }
    // The package must be complete on disk before it takes the final name.
    if (std::fflush(out.get()) != 0 || ::fsync(::fileno(out.get())) != 0)
        return abandon(ioFail("cannot write", partPath));
    // Released first because fclose ends the stream even when it fails, and abandon must not close
    // it again.
    if (std::fclose(out.release()) != 0)
        return abandon(ioFail("cannot write", partPath));
    if (std::rename(partPath.c_str(), outputPath_.c_str()) != 0)
        return abandon(ioFail("cannot rename to", outputPath_));
    discard();
    return {};
}

// ---------------------------------------------------------------- reader

PackageReader::PackageReader() = default;

// Defined here, where Inflater is a complete type, as destroying inflater_ needs that.
PackageReader::~PackageReader() {
    if (file_ != nullptr)
        std::fclose(file_);
}

// Entries lie back to back, so the end of the last one is the end of the data. The file may be
// longer: open refuses only entries that run past its end.
std::uint64_t PackageReader::dataEnd() const {
    if (entries_.empty())
        return dataStart_;
    return entries_.back().offset + entries_.back().compressedSize;
}

// Loads the index and checks each entry's range against the file size, without reading any entry
// data. It may be called again for another file. When a check fails after the file was opened,
// file_ stays open until the next open or the destructor.
PackageStatus PackageReader::open(const std::string& path) {
    if (file_ != nullptr)
        std::fclose(file_);
    entries_.clear();
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr)
        return ioFail("cannot open", path);
    if (::fseeko(file_, 0, SEEK_END) != 0)
        return ioFail("cannot seek in", path);
    fileSize_ = static_cast<std::uint64_t>(::ftello(file_));
    std::rewind(file_);

    unsigned char len[4];
    if (fileSize_ < 4)
        return fail(PackageErrorCode::Truncated, "shorter than the 4-byte header");
    if (std::fread(len, 1, 4, file_) != 4)
        return ioFail("cannot read", path);
    // The bytes are joined unsigned and then taken as signed, so a set top bit shows as a negative
    // length: FF FF FF FF is -1.
    auto n = static_cast<std::int32_t>(std::uint32_t(len[0]) | std::uint32_t(len[1]) << 8 |
                                       std::uint32_t(len[2]) << 16 | std::uint32_t(len[3]) << 24);
    if (n < 0)
        return fail(PackageErrorCode::Format, "negative index length " + std::to_string(n));
    // Before the length is compared with the file: a sparse or huge file must
    // not get a huge index allocated either.
    if (static_cast<std::uint32_t>(n) > PackageIndexMaxBytes)
        return fail(PackageErrorCode::Format, "index length " + std::to_string(n) +
                                                  " is over the limit of " +
                                                  std::to_string(PackageIndexMaxBytes) + " bytes");
    if (4 + std::uint64_t(n) > fileSize_)
        return fail(PackageErrorCode::Truncated,
                    "index length " + std::to_string(n) + " runs past the end of the file");
    std::string index(static_cast<std::size_t>(n), '\0');
    if (n > 0 && std::fread(index.data(), 1, index.size(), file_) != index.size())
        return ioFail("cannot read", path);
    dataStart_ = 4 + std::uint64_t(n);
    if (PackageStatus st = ParsePackageIndex(index, dataStart_, entries_); !st.ok())
        return st;
    for (const PackageEntry& e : entries_) {
        if (e.offset + e.compressedSize > fileSize_)
            return fail(PackageErrorCode::Truncated,
                        "entry \"" + e.name + "\" runs past the end of the file");
    }
    return {};
}

// Streams one entry to sink in pieces, so memory use does not grow with the entry. The entry must
// come from the index of the package now open. Pieces may have reached the sink before a failure
// is returned, so output counts as complete only on success.
PackageStatus PackageReader::inflate(const PackageEntry& entry, const PackageSink& sink,
                                     std::uint64_t* inflatedSize) {
    std::uint64_t produced = 0;
    if (inflatedSize != nullptr)
        *inflatedSize = 0;
    if (file_ == nullptr)
        return fail(PackageErrorCode::Io, "package not open");
    if (::fseeko(file_, static_cast<off_t>(entry.offset), SEEK_SET) != 0)
        return fail(PackageErrorCode::Io, std::string("cannot seek: ") + std::strerror(errno));
    // One inflater and one read buffer for every entry of the package: a
    // package of thousands of small files must not allocate (and have the
    // system clear) half a megabyte for each of them.
    if (!inflater_) {
        inflater_ = std::make_unique<Inflater>();
        buffer_.resize(kChunk);
    } else {
        // Also clears what a failed or stopped entry left behind, which would otherwise run into
        // this stream.
        inflater_->reset();
    }
    Inflater* inflater = inflater_.get();
    std::vector<char>& buf = buffer_;
    // Checked before each piece is handed over: the piece that passes the
    // limit never reaches the sink.
    std::string tooLarge;
    const PackageSink limited = [&](std::string_view piece) {
        tooLarge = InflateLimitReason(entry.compressedSize, produced);
        return tooLarge.empty() && sink(piece);
    };
    std::uint64_t left = entry.compressedSize;
    PackageStatus st;
    while (left > 0 && st.ok()) {
        // Never reads beyond the entry: the next entry's bytes would be taken for data after the
        // end of this stream.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        std::size_t got = std::fread(buf.data(), 1, want, file_);
        if (got != want)
            return fail(PackageErrorCode::Truncated, "file ends inside the entry");
        left -= got;
        st = inflater->feed(std::string_view(buf.data(), got), limited, produced);
    }
    if (inflatedSize != nullptr)
        *inflatedSize = produced;
    // feed only sees a sink that returned false and reports Aborted. A filled tooLarge shows that
    // the limit stopped it and not the caller's sink, so it replaces that status.
    if (!tooLarge.empty())
        return fail(PackageErrorCode::TooLarge, tooLarge);
    // An entry with a compressed size of 0 fails here too, since the loop never ran and no stream
    // was finished.
    if (st.ok() && !inflater->finished())
        return fail(PackageErrorCode::Inflate, "unexpected end of stream");
    return st;
}
