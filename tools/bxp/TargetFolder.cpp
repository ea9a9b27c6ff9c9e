/*
 * Writes package files below one open folder, stepping from folder to folder by descriptor instead
 * of looking up the whole path again. open must have succeeded first, because its descriptor is
 * where each walk starts. A write checks the path, opens or creates the folders in turn, lets the
 * producer fill a temporary file beside the target, then renames that file into place. Until the
 * rename the old file is untouched, and a failure reported after the temporary file was made
 * removes it.
 */
#include "TargetFolder.h"

#include "base/Files.h"
#include "base/TextUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bxp {

namespace {

PackageStatus fail(PackageErrorCode code, std::string message) {
    return PackageStatus{code, std::move(message)};
}

PackageStatus ioFail(const std::string& what, const std::string& path, int error) {
    return fail(PackageErrorCode::Io, what + " " + path + ": " + std::strerror(error));
}

// Owns one descriptor.
class Fd final {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Yields at least one element, so back() is valid on the result: "a/b" gives "a" and "b", "a/"
// gives "a" and an empty element.
std::vector<std::string> splitElements(std::string_view relative) {
    std::vector<std::string> elements;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string_view::npos)
            slash = relative.size();
        elements.emplace_back(relative.substr(start, slash - start));
        start = slash + 1;
    }
    return elements;
}

// Why the existing thing at shown cannot be used as wanted, or empty.
std::string refusal(const struct stat& st, bool wantFolder, const std::string& shown) {
    if (S_ISLNK(st.st_mode))
        return shown + " is a symbolic link; nothing is written through it";
    if (wantFolder && !S_ISDIR(st.st_mode))
        return shown + " is not a folder";
    if (!wantFolder && !S_ISREG(st.st_mode))
        return shown + " exists and is not a regular file";
    return {};
}

} // namespace

TargetFolder::~TargetFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

PackageStatus TargetFolder::open(const std::string& path) {
    // ec is left unread: if no folder could be made, the open below fails too and its errno goes
    // into the message.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ioFail("cannot open folder", path, errno);
    // The old folder is closed only now, so a failed open leaves it in use.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    return {};
}

PackageStatus TargetFolder::writeFile(std::string_view relative, const Producer& produce) {
    if (fd_ < 0)
        return fail(PackageErrorCode::Io, "no target folder open");
    if (relative.empty() || relative.front() == '/' || !HasOnlyPlainElements(relative, "/"))
        return fail(PackageErrorCode::BadName, "not a path inside the folder");
    const std::vector<std::string> elements = splitElements(relative);
    std::string shown; // the path so far, for messages
    Fd owned;          // the folder reached so far, unless it is fd_ itself
    int dir = fd_;
    struct stat info {};
    // Stops before the last element, which is the file: "a/b/c" walks a and b, while a lone "c"
    // leaves dir at fd_.
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
        const std::string& name = elements[i];
        shown += (shown.empty() ? "" : "/") + name;
        // A missing folder is created. EEXIST from mkdirat means something appeared there since
        // the look, and the openat below decides whether it can be used.
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (std::string why = refusal(info, true, shown); !why.empty())
                return fail(PackageErrorCode::Io, why);
        } else if (errno != ENOENT) {
            return ioFail("cannot look at", shown, errno);
        } else if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
            return ioFail("cannot create folder", shown, errno);
        }
        // O_NOFOLLOW holds even if a link took the folder's place since the
        // look above.
        int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                return fail(PackageErrorCode::Io,
                            shown + " is not a folder or is a symbolic link; nothing is "
                                    "written through it");
            return ioFail("cannot open folder", shown, errno);
        }
        // Closes the parent only after the child was opened from it. On the first pass owned is
        // empty, so fd_ stays open for later calls.
        owned.reset(next);
        dir = next;
    }

    const std::string& name = elements.back();
    shown += (shown.empty() ? "" : "/") + name;
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (std::string why = refusal(info, false, shown); !why.empty())
            return fail(PackageErrorCode::Io, why);
    } else if (errno != ENOENT) {
        return ioFail("cannot look at", shown, errno);
    }

    // A fresh name in the same folder; O_EXCL and O_NOFOLLOW make sure it is
    // a new file of our own and not something planted under that name.
    std::string temp;
    Fd out;
    // EEXIST, from a leftover or from another TargetFolder in this process that also counts from
    // 1, moves on to the next number; other errors end the write at once.
    for (int attempt = 0; attempt < 100 && out.get() < 0; ++attempt) {
        temp = ".bxp-part-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter_);
        out.reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0666));
        if (out.get() < 0 && errno != EEXIST)
            return ioFail("cannot create a file in the folder of", shown, errno);
    }
    if (out.get() < 0)
        return ioFail("cannot create a file in the folder of", shown, EEXIST);

    int writeError = 0;
    PackageStatus result = produce([&](std::string_view piece) {
        if (WriteAll(out.get(), piece))
            return true;
        writeError = errno;
        return false;
    });
    // close can report a write that failed late, so it comes before the rename; release keeps out
    // from closing the same number twice.
    if (result.ok() && ::close(out.release()) != 0)
        writeError = errno;
    // A write error replaces even a successful result, so a producer that ignored the sink's false
    // cannot get a cut-off file renamed into place.
    if (writeError != 0)
        result = ioFail("cannot write", shown, writeError);
    // renameat replaces a link that appeared at the name in the meantime
    // rather than writing through it.
    if (result.ok() && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        result = ioFail("cannot rename to", shown, errno);
    if (!result.ok()) {
        out.reset();
        ::unlinkat(dir, temp.c_str(), 0);
    }
    return result;
}

} // namespace bxp
