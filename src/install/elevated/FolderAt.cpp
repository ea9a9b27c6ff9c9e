/*
 * Lists, opens, deletes and creates folders relative to an already open descriptor, without
 * following symbolic links among the names it is given. The caller's descriptor is only borrowed;
 * the functions work on descriptors they open themselves. RemoveTreeAt lists a folder through
 * NamesAt and recurses with that folder's descriptor rather than a joined path. Failures come back
 * as a status with the system's reason in the message.
 */
#include "install/elevated/FolderAt.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace pelorin::install {

namespace {

// O_NOFOLLOW guards only the last element of a path, which is why the functions here pass single
// names to openat.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Reason(int error) {
    return std::strerror(error);
}

} // namespace

base::Result<std::vector<std::string>> NamesAt(int folder) {
    // Opening "." again gives a descriptor with its own read position, so the listing starts at
    // the first entry and closing it leaves the caller's folder open. A dup would share the
    // position.
    const int copy = ::openat(folder, ".", kFolderFlags);
    if (copy < 0)
        return base::Status::Fail(base::ErrorCode::Disk, "cannot list a folder: " + Reason(errno));
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return base::Status::Fail(base::ErrorCode::Disk, "cannot list a folder: " + Reason(errno));
    }
    // The names are collected before the caller acts on them, so RemoveTreeAt does not delete
    // entries from a directory stream it is still reading.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

base::Result<base::UniqueFd> OpenFolderAt(int at, const std::string& path,
                                          const std::string& shown) {
    // The walk starts on a fresh descriptor of `at`, so an empty path or "/" returns that folder
    // itself.
    base::UniqueFd current(::openat(at, ".", kFolderFlags));
    if (!current.valid())
        return base::Status::Fail(base::ErrorCode::Disk, "cannot open " + shown + ": " + Reason(errno));
    std::size_t start = 0;
    // Empty elements are skipped: "/a//b/" opens a, then b. After the last element start lies
    // beyond the end of the path and the loop stops.
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        if (name == "." || name == "..")
            return base::Status::Fail(base::ErrorCode::Refused, shown + " climbs with " + name);
        base::UniqueFd next(::openat(current.get(), name.c_str(), kFolderFlags));
        if (!next.valid()) {
            // The error is saved first because fstatat may overwrite errno. The extra look is
            // needed since a link can fail with the same code as a plain file, and it gets its own
            // message.
            const int error = errno;
            struct stat st {};
            if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return base::Status::Fail(base::ErrorCode::Refused,
                                          shown + " goes through the link " + name);
            if (error == ENOTDIR || error == ELOOP)
                return base::Status::Fail(base::ErrorCode::Refused,
                                          shown + ": " + name + " is not a folder");
            return base::Status::Fail(base::ErrorCode::Disk,
                                      "cannot open " + shown + ": " + Reason(error));
        }
        current = std::move(next);
    }
    return current;
}

base::Status RemoveTreeAt(int at, const std::string& name) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? base::Status()
                               : base::Status::Fail(base::ErrorCode::Disk,
                                                    "cannot look at " + name + ": " + Reason(errno));
    if (S_ISDIR(st.st_mode)) {
        // If the name has become a link since the look above, this open fails instead of
        // descending into the link's target.
        base::UniqueFd folder(::openat(at, name.c_str(), kFolderFlags));
        if (!folder.valid())
            return base::Status::Fail(base::ErrorCode::Disk, "cannot open " + name + ": " + Reason(errno));
        base::Result<std::vector<std::string>> names = NamesAt(folder.get());
        if (!names.ok())
            return names.status();
        // The first failure ends the removal, and whatever was deleted before it stays deleted.
        for (const std::string& inside : names.value())
            if (base::Status removed = RemoveTreeAt(folder.get(), inside); !removed.ok())
                return removed;
    }
    // A folder needs AT_REMOVEDIR and must be empty by now. A name that has vanished in the
    // meantime counts as removed.
    if (::unlinkat(at, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return base::Status::Fail(base::ErrorCode::Disk, "cannot remove " + name + ": " + Reason(errno));
    return {};
}

base::Result<base::UniqueFd> MakeTemporaryFolderAt(int at, const std::string& prefix,
                                                   std::string& name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        // Subtracting 1 leaves out the literal's terminating NUL, so the index runs from 0 to 61
        // over the 62 letters and digits.
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof(letters) - 1)];
        // mkdirat creates the folder or fails in one step, so an existing folder is not taken
        // over. Only a name already in use leads to another try, 100 at most.
        if (::mkdirat(at, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return base::Status::Fail(base::ErrorCode::Disk,
                                      "cannot create a folder: " + Reason(errno));
        }
        base::UniqueFd folder(::openat(at, name.c_str(), kFolderFlags));
        if (!folder.valid())
            return base::Status::Fail(base::ErrorCode::Disk, "cannot open " + name + ": " + Reason(errno));
        return folder;
    }
    return base::Status::Fail(base::ErrorCode::Disk, "cannot find a free temporary name");
}

} // namespace pelorin::install
