/*
 * Measures, copies and compares folder trees, all three through the same walk, which hands each
 * entry's relative path and lstat to a callback. The copy and the comparison each keep one running
 * byte count across all their files, so progress is reported against the total of the whole tree.
 * The caller supplies that total, and it also drives the free-space check. A copy creates its
 * entries and never replaces one, so the target should not already hold any of the same names.
 */
#include "install/library/TreeCopy.h"

#include "base/Files.h"
#include "base/TextUtil.h"
#include "base/UniqueFd.h"
#include "base/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelorin::install {

namespace fs = std::filesystem;

namespace {

// 1 MiB, which is also the most that is copied or compared between two looks at the cancel token.
constexpr std::size_t kBlock = std::size_t{1} << 20;

// One pass over a tree in the order folders come before what they hold.
// visit gets the entry's path relative to the root and its lstat.
template <class Visit>
base::Status walkTree(const std::string& root, const std::string& skip, Visit&& visit) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec)
        return base::Status::Fail(base::ErrorCode::Disk,
                                  "cannot list " + root + ": " + ec.message());
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return base::Status::Fail(base::ErrorCode::Disk,
                                      "cannot list " + root + ": " + ec.message());
        // Depth 0 is the top of the tree, so an entry of the same name further down is still
        // visited. Turning off the pending recursion keeps the walk out of a skipped folder;
        // continue alone would pass over the folder but still visit its contents.
        if (it.depth() == 0 && !skip.empty() && it->path().filename() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        // lstat describes a link itself, not what it points to, so callbacks can tell links from
        // files and folders.
        if (::lstat(it->path().c_str(), &st) != 0)
            return base::ErrnoFailure("cannot read", it->path().string());
        const std::string relative = it->path().lexically_relative(root).string();
        if (base::Status visited = visit(relative, it->path().string(), st); !visited.ok())
            return visited;
    }
    return {};
}

// Free space of the target while it fills: what is still to come must fit
// above the reserve.
class SpaceCheck final {
  public:
    SpaceCheck(const std::string& folder, std::uint64_t total, const TreeCopyRule& rule)
        : folder_(folder), total_(total), rule_(rule) {}

    // Called before bytes are written, with done not yet counting them. The first call always
    // looks at the disk; later ones only once everyBytes have been admitted since the last look.
    // With the default rule and full 1 MiB blocks, the 64th block triggers a look: done is 63 MiB,
    // so of a 200 MiB total 137 MiB are to come, and with the 64 MiB reserve 201 MiB must be free.
    base::Status admit(std::uint64_t done, std::uint64_t bytes) {
        sinceCheck_ += bytes;
        if (checked_ && sinceCheck_ < rule_.everyBytes)
            return {};
        checked_ = true;
        sinceCheck_ = 0;
        const std::optional<std::uint64_t> free =
            rule_.freeBytes ? rule_.freeBytes(folder_) : std::nullopt;
        // If the source has grown past the measured total, the subtraction would wrap around, so
        // only the block at hand is counted.
        const std::uint64_t toCome = total_ > done ? total_ - done : bytes;
        // Free space that cannot be read does not stop the copy; a disk that is really full then
        // shows up as a failed write.
        if (!free || *free >= toCome + rule_.reserve)
            return {};
        return base::Status::Fail(base::ErrorCode::Disk,
                                  "not enough free space in " + folder_ + ": " + base::MiB(toCome) +
                                      " still to copy, " + base::MiB(*free) + " free");
    }

  private:
    std::string folder_;
    std::uint64_t total_;
    // Held by reference: the rule must outlive this object, as CopyTree's parameter does.
    const TreeCopyRule& rule_;
    std::uint64_t sinceCheck_ = 0;
    bool checked_ = false;
};

// Copies one regular file block by block and adds to done, which the caller shares between files.
// A failure or a cancel returns from the middle and leaves the partly filled target on the disk.
base::Status copyFile(const std::string& from, const std::string& to, mode_t mode,
                      std::uint64_t& done, std::uint64_t total, const base::CancelToken& cancel,
                      const TreeProgress& progress, SpaceCheck& space) {
    // O_NOFOLLOW makes the open fail if the entry has been replaced by a link since the walk
    // looked at it.
    base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return base::ErrnoFailure("cannot open", from);
    // O_EXCL refuses a target that already exists instead of overwriting it. Until the final mode
    // is set, 0600 keeps the unfinished file to its owner.
    base::UniqueFd out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return base::ErrnoFailure("cannot create", to);
    std::vector<char> block(kBlock);
    for (;;) {
        if (cancel.cancelled())
            return base::Status::Fail(base::ErrorCode::Cancelled, "cancelled");
        const ssize_t got = ::read(in.get(), block.data(), block.size());
        // A read interrupted by a signal has moved no data, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return base::ErrnoFailure("cannot read", from);
        if (got == 0)
            break;
        const auto bytes = static_cast<std::uint64_t>(got);
        if (base::Status room = space.admit(done, bytes); !room.ok())
            return room;
        if (!base::WriteAll(out.get(), std::string_view(block.data(), bytes)))
            return base::ErrnoFailure("cannot write", to);
        done += bytes;
        if (progress)
            progress(done, total);
    }
    // The mode last: a read-only file must still be writable while it fills.
    if (::fchmod(out.get(), mode & 07777) != 0 || ::fsync(out.get()) != 0)
        return base::ErrnoFailure("cannot write", to);
    // close can still report a write error, so its result counts. The descriptor is released
    // first, or UniqueFd would close it a second time.
    if (::close(out.release()) != 0)
        return base::ErrnoFailure("cannot write", to);
    return {};
}

// Compares two files block by block to their end, stopping at the first block that differs; done
// advances only by blocks found equal.
base::Status sameBytes(const std::string& a, const std::string& b, std::uint64_t& done,
                       std::uint64_t total, const base::CancelToken& cancel,
                       const TreeProgress& progress) {
    base::UniqueFd left(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    base::UniqueFd right(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!left.valid())
        return base::ErrnoFailure("cannot open", a);
    if (!right.valid())
        return base::ErrnoFailure("cannot open", b);
    std::vector<char> x(kBlock), y(kBlock);
    // read may return less than asked for, and by different amounts for the two files. Filling
    // each buffer until it is full or the file ends keeps both sides at the same offset, so a
    // short block means the end of the file.
    auto fill = [](int fd, std::vector<char>& buffer) -> ssize_t {
        std::size_t have = 0;
        while (have < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            have += static_cast<std::size_t>(got);
        }
        return static_cast<ssize_t>(have);
    };
    for (;;) {
        if (cancel.cancelled())
            return base::Status::Fail(base::ErrorCode::Cancelled, "cancelled");
        const ssize_t l = fill(left.get(), x);
        const ssize_t r = fill(right.get(), y);
        if (l < 0)
            return base::ErrnoFailure("cannot read", a);
        if (r < 0)
            return base::ErrnoFailure("cannot read", b);
        // The lengths are compared first, so memcmp only sees bytes that both reads filled in. Two
        // files of 2.5 MiB take rounds of 1, 1, 0.5 and 0 MiB, and the round of 0 ends in success.
        if (l != r || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(l)) != 0)
            return base::Status::Fail(base::ErrorCode::Checksum, "the copy differs: " + b);
        if (l == 0)
            return {};
        done += static_cast<std::uint64_t>(l);
        if (progress)
            progress(done, total);
    }
}

} // namespace

// Adds up file lengths, not disk blocks, so a sparse file counts in full and a file with two hard
// links counts twice, just as CopyTree writes it. Nothing is skipped here, so an entry the copy
// leaves behind is counted too.
base::Result<std::uint64_t> MeasureTree(const std::string& root) {
    std::uint64_t bytes = 0;
    base::Status walked =
        walkTree(root, "", [&bytes](const std::string&, const std::string&, const struct stat& st) {
            if (S_ISREG(st.st_mode))
                bytes += static_cast<std::uint64_t>(st.st_size);
            return base::Status();
        });
    if (!walked.ok())
        return walked;
    return bytes;
}

base::Status CopyTree(const std::string& from, const std::string& to, const std::string& skip,
                      std::uint64_t total, const base::CancelToken& cancel,
                      const TreeProgress& progress, const TreeCopyRule& rule) {
    SpaceCheck space(to, total, rule);
    std::uint64_t done = 0;
    // Nothing is written yet, so this tests the whole total plus the reserve and refuses a
    // hopeless copy before the first entry is created.
    if (base::Status room = space.admit(0, 0); !room.ok())
        return room;
    // `to` and the folders created in it, each before what it holds.
    std::vector<std::string> made{to};
    base::Status copied = walkTree(
        from, skip,
        [&](const std::string& relative, const std::string& source,
            const struct stat& st) -> base::Status {
            const std::string target = to + "/" + relative;
            if (S_ISDIR(st.st_mode)) {
                // Writable for its owner while it fills.
                if (::mkdir(target.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
                    return base::ErrnoFailure("cannot create", target);
                // The walk reaches a folder before its contents, so the list runs from parent to
                // child: "to", "to/a", "to/a/b". Read backwards below, it syncs "to/a/b" first and
                // "to" last.
                made.push_back(target);
                return {};
            }
            if (S_ISLNK(st.st_mode)) {
                std::error_code ec;
                // The link's text is copied as it stands, so a relative link resolves from its new
                // place and a dangling one is copied too.
                const fs::path text = fs::read_symlink(source, ec);
                if (!ec)
                    fs::create_symlink(text, target, ec);
                if (ec)
                    return base::Status::Fail(base::ErrorCode::Disk, "cannot copy the link " +
                                                                         source + ": " +
                                                                         ec.message());
                return {};
            }
            // Pipes, sockets and devices are passed over without an error.
            if (!S_ISREG(st.st_mode))
                return {};
            return copyFile(source, target, st.st_mode, done, total, cancel, progress, space);
        });
    if (!copied.ok())
        return copied;
    // A file's name is on the disk only once its folder is synced, and the
    // old library goes right after: every folder, deepest first, `to` last.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        base::UniqueFd folder(::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid() || ::fsync(folder.get()) != 0)
            return base::ErrnoFailure("cannot write", *it);
    }
    return {};
}

base::Status VerifyTree(const std::string& from, const std::string& to, const std::string& skip,
                        std::uint64_t total, const base::CancelToken& cancel,
                        const TreeProgress& progress) {
    std::uint64_t done = 0;
    // Only the source is walked, so an extra entry in the copy is not noticed.
    return walkTree(
        from, skip,
        [&](const std::string& relative, const std::string& source,
            const struct stat& st) -> base::Status {
            const std::string target = to + "/" + relative;
            // Pipes and sockets are never copied, so the copy has none to show.
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
                return {};
            struct stat copy {};
            if (::lstat(target.c_str(), &copy) != 0)
                return base::Status::Fail(base::ErrorCode::Checksum,
                                          "missing in the copy: " + target);
            const auto kind = [](mode_t m) { return m & S_IFMT; };
            if (kind(st.st_mode) != kind(copy.st_mode))
                return base::Status::Fail(base::ErrorCode::Checksum,
                                          "another kind of entry in the copy: " + target);
            if (S_ISLNK(st.st_mode)) {
                std::error_code a, b;
                // read_symlink gives an empty path on error, so two failed reads would look equal;
                // the error codes are tested as well.
                if (fs::read_symlink(source, a) != fs::read_symlink(target, b) || a || b)
                    return base::Status::Fail(base::ErrorCode::Checksum,
                                              "the copy differs: " + target);
                return {};
            }
            if (S_ISDIR(st.st_mode))
                return {};
            // Mode and length come from the two lstat calls, so a mismatch here is found without
            // reading either file.
            if ((st.st_mode & 07777) != (copy.st_mode & 07777) || st.st_size != copy.st_size)
                return base::Status::Fail(base::ErrorCode::Checksum, "the copy differs: " + target);
            return sameBytes(source, target, done, total, cancel, progress);
        });
}

} // namespace pelorin::install
