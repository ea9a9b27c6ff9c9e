/*
 * Unpacks chosen bundles from a zip that is already open, in one forward pass over its entries.
 * ExpandBundles checks each entry's name, Destination maps it to a path below a wanted bundle, and
 * WriteEntry makes the folder, link or file there, with CopyData streaming a file's contents.
 * Writer walks down from the target folder's descriptor one name at a time, while Bounds carries
 * the inflate total and the free-space guard from entry to entry. The first refusal or error ends
 * the pass and leaves on disk what was written until then.
 */
#include "install/elevated/BundleExpander.h"

#include "base/TextUtil.h"
#include "base/UniqueFd.h"
#include "install/elevated/ArchiveEntryName.h"
#include "install/package/FreeSpaceGuard.h"
#include "install/package/InflateLimit.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::install {

namespace {

// Frees the reader on every return path. A reader opened with archive_read_open_fd does not close
// the descriptor, so that stays with the caller.
struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadCloser>;

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kFileMode = 0644;

base::Status Unsafe(const std::string& why) {
    return base::Status::Fail(base::ErrorCode::UnsafeEntry, why);
}

// Reads errno when it runs, so it belongs directly after the call that failed.
base::Status DiskError(const std::string& what) {
    return base::Status::Fail(base::ErrorCode::Disk, what + ": " + std::strerror(errno));
}

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty path gives one empty name.
// StaysInsideBundle relies on skipping them itself.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The entry's name as the expansion may use it; empty when it may not.
std::string EntryName(const archive_entry* entry) {
    // The UTF-8 form comes back null when the stored name cannot be converted; the unconverted
    // name is then used instead.
    const char* raw = archive_entry_pathname_utf8(const_cast<archive_entry*>(entry));
    return ArchiveEntryName(raw != nullptr ? raw
                                           : archive_entry_pathname(const_cast<archive_entry*>(entry)));
}

// A link at `names` (the bundle's name first) whose target, relative, ends
// inside the bundle.
bool StaysInsideBundle(const std::vector<std::string>& names, const std::string& target) {
    if (target.empty() || target.front() == '/')
        return false;
    // Needs at least two names, or the subtraction wraps; WriteEntry turns away a bundle that is
    // no folder before it asks. For a link at X.vst/Contents/a the depth is 1, so "../b" drops to
    // 0 and passes, while the second ".." of "../../b" finds 0 and is refused.
    std::size_t depth = names.size() - 2; // the folders between the bundle and the link
    for (const std::string& step : Split(target)) {
        if (step.empty() || step == ".")
            continue;
        if (step != "..") {
            ++depth;
        } else if (depth-- == 0) {
            return false;
        }
    }
    return true;
}

// Makes folders below one descriptor and gives entries their final owner and mode. It borrows that
// descriptor and does not close it, so the caller keeps it open for the whole expansion.
class Writer final {
  public:
    Writer(int intoFd, bool rootOwned) : intoFd_(intoFd), rootOwned_(rootOwned) {}

    // Opens (creating what is missing) the folders names[0..count).
    base::Result<base::UniqueFd> folders(const std::vector<std::string>& names, std::size_t count) {
        // Works on a duplicate, because each step down closes the descriptor it leaves and the
        // borrowed one must survive for the next entry.
        base::UniqueFd at(::dup(intoFd_));
        for (std::size_t i = 0; i < count; ++i) {
            const char* name = names[i].c_str();
            // A folder that exists already is normal: zip entries come in any order, and each file
            // walks its whole path again. The mode stays private until settle gives the final one.
            const bool made = ::mkdirat(at.get(), name, 0700) == 0;
            if (!made && errno != EEXIST)
                return DiskError("cannot create " + names[i]);
            // O_NOFOLLOW is what keeps writes out of links: if an earlier entry put a link under
            // this name, the open fails and the archive is refused.
            base::UniqueFd next(::openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid())
                return Unsafe("refused: " + names[i] + " is a link or a file where a folder goes");
            if (made) {
                if (base::Status owned = settle(next.get(), kFolderMode); !owned.ok())
                    return owned;
            }
            at = std::move(next);
        }
        return at;
    }

    base::Status settle(int fd, mode_t mode) const {
        // The owner changes first, since a change of owner can clear mode bits; the mode set after
        // it is the one that stays.
        if (rootOwned_ && ::fchown(fd, 0, 0) != 0)
            return DiskError("cannot give an entry to root");
        if (::fchmod(fd, mode) != 0)
            return DiskError("cannot set an entry's mode");
        return {};
    }

    [[nodiscard]] bool rootOwned() const { return rootOwned_; }
    [[nodiscard]] int into() const { return intoFd_; }

  private:
    int intoFd_;
    bool rootOwned_;
};

// One instance serves a whole archive, so the total and the guard add up over its entries. Only
// data of wanted entries is counted, as the rest is not read through CopyData.
struct Bounds {
    std::uint64_t archiveBytes = 0;
    std::uint64_t total = 0;
    FreeSpaceGuard room;
};

base::Status CopyData(archive* in, int fd, const std::string& name, Bounds& bounds) {
    std::uint64_t inflated = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return {};
        // libarchive's codes are negative and fall with severity, so warnings pass and only failed
        // or fatal reads stop here.
        if (r < ARCHIVE_WARN) {
            const char* why = archive_error_string(in);
            return base::Status::Fail(base::ErrorCode::Format,
                                      "cannot read " + name + ": " + (why ? why : "unknown error"));
        }
        // Both counts grow and are checked before the block is written. The entry's own count
        // catches one huge file, and the running total catches many files that each stay under the
        // limit.
        inflated += size;
        bounds.total += size;
        if (base::Status limit = CheckInflateLimit(bounds.archiveBytes, inflated); !limit.ok())
            return base::Status::Fail(limit.code(), "refused entry " + name + ": " + limit.message());
        if (base::Status limit = CheckInflateLimit(bounds.archiveBytes, bounds.total); !limit.ok())
            return base::Status::Fail(limit.code(), "refused at entry " + name + ": the archive " +
                                                        limit.message());
        if (base::Status room = bounds.room.admit(size); !room.ok())
            return room;
        const char* bytes = static_cast<const char*>(block);
        while (size > 0) {
            // Writes at the offset libarchive reports, so a gap between blocks stays a gap in the
            // file. A short write moves all three values on and the loop writes the remainder.
            const ssize_t written = ::pwrite(fd, bytes, size, offset);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return DiskError("cannot write " + name);
            }
            bytes += written;
            offset += written;
            size -= static_cast<size_t>(written);
        }
    }
}

base::Status WriteEntry(archive* in, archive_entry* entry, const std::vector<std::string>& names,
                        Writer& writer, Bounds& bounds) {
    std::string shown = names.front();
    for (std::size_t i = 1; i < names.size(); ++i)
        shown += "/" + names[i];
    const auto type = archive_entry_filetype(entry);
    // Checked before the type, because a hard link entry can carry a regular file's type and would
    // otherwise be written as one.
    if (archive_entry_hardlink(entry) != nullptr)
        return Unsafe("refused hard link " + shown);
    if (type == AE_IFDIR) {
        base::Result<base::UniqueFd> folder = writer.folders(names, names.size());
        return folder.ok() ? base::Status() : folder.status();
    }
    if (names.size() == 1)
        return Unsafe("refused: the bundle " + shown + " is not a folder");
    base::Result<base::UniqueFd> parent = writer.folders(names, names.size() - 1);
    if (!parent.ok())
        return parent.status();
    const std::string& leaf = names.back();
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink_utf8(entry);
        if (target == nullptr)
            target = archive_entry_symlink(entry);
        if (target == nullptr || !StaysInsideBundle(names, target))
            return Unsafe("refused link " + shown + ": it leads out of its bundle");
        if (::symlinkat(target, parent.value().get(), leaf.c_str()) != 0)
            return DiskError("cannot create the link " + shown);
        // Without AT_SYMLINK_NOFOLLOW this would change the owner of what the link points to, not
        // of the link.
        if (writer.rootOwned() &&
            ::fchownat(parent.value().get(), leaf.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0)
            return DiskError("cannot give " + shown + " to root");
        return {};
    }
    if (type != AE_IFREG)
        return Unsafe("refused entry " + shown + ": not a file, folder or link");
    // O_EXCL refuses a name that is already taken, so a second entry of the same name cannot
    // overwrite the first, nor write through a link standing there.
    base::UniqueFd file(::openat(parent.value().get(), leaf.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return errno == EEXIST ? Unsafe("refused: " + shown + " comes twice")
                               : DiskError("cannot create " + shown);
    // Only the execute bits of the stored mode count: 04755 and 0700 both become 0755, and 0600
    // becomes 0644.
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? kProgramMode : kFileMode;
    if (base::Status settled = writer.settle(file.get(), mode); !settled.ok())
        return settled;
    return CopyData(in, file.get(), shown, bounds);
}

// The names below the folder expanded into, when the entry lies in a wanted
// bundle: the bundle's name, then the entry's path below it.
std::vector<std::string> Destination(const std::string& name,
                                     const std::vector<WantedBundle>& wanted) {
    // The first match in the caller's order wins. With inner "p/X.vst" and bundle "X.vst",
    // "p/X.vst/Contents/a" gives X.vst, Contents, a; the added "/" keeps "p/X.vst2/a" from
    // matching.
    for (const WantedBundle& bundle : wanted) {
        if (name == bundle.inner)
            return {bundle.bundle};
        if (base::StartsWith(name, bundle.inner + "/")) {
            std::vector<std::string> names = Split(name.substr(bundle.inner.size() + 1));
            names.insert(names.begin(), bundle.bundle);
            return names;
        }
    }
    return {};
}

} // namespace

base::Status ExpandBundles(int archiveFd, const std::string& shown,
                           const std::vector<WantedBundle>& wanted, int intoFd, bool rootOwned) {
    struct stat st {};
    // Rewinds because libarchive reads from the descriptor's current position, which an earlier
    // reader may have moved. The size found here becomes the base of the inflate limit.
    if (::fstat(archiveFd, &st) != 0 || ::lseek(archiveFd, 0, SEEK_SET) != 0)
        return DiskError("cannot read " + shown);
    ArchiveReader in(archive_read_new());
    if (!in)
        return base::Status::Fail(base::ErrorCode::Disk, "out of memory");
    archive_read_support_format_zip(in.get());
    if (archive_read_open_fd(in.get(), archiveFd, 64 * 1024) != ARCHIVE_OK)
        return base::Status::Fail(base::ErrorCode::Format, "cannot open " + shown);
    Writer writer(intoFd, rootOwned);
    Bounds bounds{static_cast<std::uint64_t>(st.st_size), 0, FreeSpaceGuard(intoFd)};
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            const char* why = archive_error_string(in.get());
            return base::Status::Fail(base::ErrorCode::Format,
                                      "cannot read " + shown + ": " + (why ? why : "unknown error"));
        }
        const std::string name = EntryName(entry);
        // Comes before the lookup, so a bad name refuses the archive even when its entry lies in
        // no wanted bundle.
        if (name.empty())
            return Unsafe(shown + ": refused entry name");
        const std::vector<std::string> names = Destination(name, wanted);
        if (names.empty())
            continue;
        if (base::Status written = WriteEntry(in.get(), entry, names, writer, bounds); !written.ok())
            return base::Status::Fail(written.code(), shown + ": " + written.message());
    }
    // Looks at the disk, not at the entries seen: a bundle needs no folder entry of its own, since
    // writing a file below it creates the folder.
    for (const WantedBundle& bundle : wanted) {
        struct stat bst {};
        if (::fstatat(intoFd, bundle.bundle.c_str(), &bst, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(bst.st_mode))
            return base::Status::Fail(base::ErrorCode::Format,
                                      shown + " holds no bundle " + bundle.inner);
    }
    return {};
}

} // namespace pelorin::install
