/*
 * Walks from a base folder down to a relative one, an element at a time, keeping the descriptor of
 * the folder reached so far. Each element is opened, or made and then opened, relative to that
 * descriptor rather than by its full path. The walk ends with the last descriptor or with an
 * outcome and its reason.
 */
#include "install/package/FolderBelow.h"

#include "base/Files.h"
#include "base/TextUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace pelorin::install {

namespace {

FolderBelow outcome(FolderOutcome kind, std::string reason) {
    return FolderBelow{kind, base::UniqueFd(), std::move(reason)};
}

// Reads errno, so it must still hold the error of the call being reported.
std::string systemReason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

FolderBelow OpenFolderBelow(const std::string& base, std::string_view relative,
                            std::vector<std::string>* created) {
    // Checked before the base is made, so a refused path leaves no folder behind.
    if (!relative.empty() && !base::HasOnlyPlainElements(relative, "/"))
        return outcome(FolderOutcome::Unsafe,
                       "empty, \".\" or \"..\" element in " + std::string(relative));
    if (!base::CreateFolder(base))
        return outcome(FolderOutcome::NotCreated, "cannot create " + base);
    base::UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return outcome(FolderOutcome::NotCreated, systemReason("cannot open", base));

    std::string walked = base;
    std::size_t pos = 0;
    while (pos < relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string element(relative.substr(pos, end - pos));
        // For "a/b", pos goes 0, 2, 4; 4 is past the length of 3 and ends the loop.
        pos = end + 1;
        walked += "/" + element;

        int next = ::openat(folder.get(), element.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // Another writer may make it at the same moment; either way it
            // is opened below without following anything.
            if (::mkdirat(folder.get(), element.c_str(), 0755) == 0) {
                // With both folders of "a/b" missing, this records "a", then "a/b". One that
                // another writer made first (EEXIST) is not recorded, as this call did not create
                // it.
                if (created != nullptr)
                    created->emplace_back(relative.substr(0, end));
            } else if (errno != EEXIST) {
                return outcome(FolderOutcome::NotCreated, systemReason("cannot create", walked));
            }
            next = ::openat(folder.get(), element.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // The open's error alone does not reliably tell a link from a plain file, so the
            // element itself is examined; errno is kept because fstatat may overwrite it.
            const int saved = errno;
            struct stat st {};
            if (::fstatat(folder.get(), element.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return outcome(FolderOutcome::Unsafe, "symbolic link at " + walked);
            errno = saved;
            return outcome(FolderOutcome::NotCreated, systemReason("cannot open", walked));
        }
        folder.reset(next);
    }
    return FolderBelow{FolderOutcome::Opened, std::move(folder), {}};
}

} // namespace pelorin::install
