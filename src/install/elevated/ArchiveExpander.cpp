#include "install/elevated/ArchiveExpander.h"

#include "base/Files.h"
#include "base/TextUtil.h"
#include "base/UniqueFd.h"
#include "install/elevated/ArchiveEntryName.h"
#include "install/package/FreeSpaceGuard.h"
#include "install/package/InflateLimit.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace pelorin::install {

namespace fs = std::filesystem;

namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadCloser>;
using DiskWriter = std::unique_ptr<archive, WriteCloser>;

// The disk writer checks the final path. Its ".." and symbolic-link guards
// work on the joined path because the expansion folder is canonical; the
// absolute-name guard cannot (every joined path is absolute), so the entry's
// own name is checked before it is joined (ArchiveEntryName).
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

std::string ArchiveError(archive* a, const std::string& what) {
    const char* reason = archive_error_string(a);
    return what + ": " + (reason ? reason : "unknown error");
}

const char* NameOf(const char* utf8, const char* local) {
    return utf8 ? utf8 : local;
}

std::string TopLevelName(const std::string& name) {
    return name.substr(0, name.find('/'));
}

// What bounds the inflation: the zip reader does not tell an entry's
// compressed size, and the archive's own size is never less. With so loose a
// bound per entry, the whole archive is held to the same rule too, so many
// entries just under it do not add up to gigabytes.
struct InflateBounds {
    std::uint64_t archiveBytes = 0;
    const FreeSpaceGuard* room = nullptr;
    std::uint64_t total = 0; // inflated so far, all entries
};

base::Status CopyData(archive* in, archive* out, const std::string& name, InflateBounds& bounds) {
    std::uint64_t inflated = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return {};
        if (r < ARCHIVE_WARN)
            return base::Status::Error(ArchiveError(in, "cannot read " + name));
        inflated += size;
        bounds.total += size;
        if (base::Status limit = CheckInflateLimit(bounds.archiveBytes, inflated); !limit.ok())
            return base::Status::Error("refused entry " + name + ": " + limit.message());
        if (base::Status limit = CheckInflateLimit(bounds.archiveBytes, bounds.total); !limit.ok())
            return base::Status::Error("refused at entry " + name + ": the archive " +
                                       limit.message());
        if (base::Status room = bounds.room->admit(size); !room.ok())
            return base::Status::Error("cannot write " + name + ": " + room.message());
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return base::Status::Error(ArchiveError(out, "cannot write " + name));
    }
}

base::Status ExtractEntry(archive* in, archive* out, archive_entry* entry, const std::string& into,
                          InflateBounds& bounds) {
    const std::string name =
        ArchiveEntryName(NameOf(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry)));
    if (name.empty())
        return base::Status::Error("refused entry name");
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return base::Status::Error("refused entry " + name + ": not a file, folder or link");
    const char* rawLink = NameOf(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
    if (rawLink != nullptr) {
        const std::string link = ArchiveEntryName(rawLink);
        if (link.empty())
            return base::Status::Error("refused hard link " + name);
        archive_entry_set_hardlink(entry, (into + "/" + link).c_str());
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_pathname(entry, (into + "/" + name).c_str());

    if (archive_write_header(out, entry) < ARCHIVE_WARN)
        return base::Status::Error(ArchiveError(out, "refused entry " + name));
    if (archive_entry_size(entry) > 0) {
        if (base::Status copied = CopyData(in, out, name, bounds); !copied.ok())
            return copied;
    }
    if (archive_write_finish_entry(out) < ARCHIVE_WARN)
        return base::Status::Error(ArchiveError(out, "cannot finish " + name));
    return {};
}

base::Status ExtractAll(const std::string& archivePath, const std::string& into) {
    ArchiveReader in(archive_read_new());
    DiskWriter out(archive_write_disk_new());
    if (!in || !out)
        return base::Status::Error("out of memory");
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), kExtractFlags);
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        return base::Status::Error(ArchiveError(in.get(), "cannot open " + archivePath));
    std::error_code ec;
    const FreeSpaceGuard room(into);
    InflateBounds bounds{fs::file_size(archivePath, ec), &room};
    if (ec)
        return base::Status::Error("cannot read the size of " + archivePath + ": " + ec.message());
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return base::Status::Error(ArchiveError(in.get(), "cannot read " + archivePath));
        const char* raw = NameOf(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
        if (raw != nullptr && TopLevelName(raw) == "__MACOSX")
            continue;
        if (base::Status s = ExtractEntry(in.get(), out.get(), entry, into, bounds); !s.ok())
            return base::Status::Error(archivePath + ": " + s.message());
    }
    // Folder permissions and times are set here, after their contents.
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return base::Status::Error(ArchiveError(out.get(), "cannot complete " + archivePath));
    return {};
}

// Where what was expanded into the staging folder goes: one top-level item
// as it is, several in a folder named after the archive.
struct Placement {
    fs::path from;
    fs::path to;
    bool single = false;
};

base::Result<Placement> PlanPlacement(const fs::path& staging, const fs::path& folder,
                                      const std::string& stem) {
    std::error_code ec;
    std::vector<fs::path> items;
    for (const auto& item : fs::directory_iterator(staging, ec))
        items.push_back(item.path());
    if (ec)
        return base::Status::Error("cannot list " + staging.string() + ": " + ec.message());
    if (items.empty())
        return base::Status::Error("the archive holds nothing");
    if (items.size() == 1)
        return Placement{items.front(), folder / items.front().filename(), true};
    return Placement{staging, folder / stem, false};
}

// The names of `path` after `folder`, when it lies below it.
std::optional<std::vector<std::string>> ElementsBelow(const fs::path& folder,
                                                      const fs::path& path) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    std::vector<std::string> names;
    for (const fs::path& name : relative)
        if (!name.empty() && name != ".")
            names.push_back(name.string());
    return names;
}

// Opens each name below the folder `rootFd` without following links; the
// walk ends at the first name that is not there.
base::Status WalkRealFolders(int rootFd, const std::vector<std::string>& names,
                             const std::string& shown) {
    base::UniqueFd at(::dup(rootFd));
    std::string walked;
    for (const std::string& name : names) {
        walked += "/" + name;
        base::UniqueFd next(
            ::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.valid()) {
            at = std::move(next);
            continue;
        }
        const int error = errno;
        if (error == ENOENT)
            return {};
        struct stat st {};
        if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return base::Status::Error("refused: " + shown + " goes through the link " + walked);
        if (error == ENOTDIR || error == ELOOP)
            return base::Status::Error("refused: " + shown + " goes through " + walked +
                                       ", which is not a folder");
        return base::Status::Error("cannot open " + walked + ": " + std::strerror(error));
    }
    return {};
}

// Nothing the archive holds may lie on a path that is used afterwards unless
// it is a real folder: a link there would carry the move elsewhere.
base::Status CheckNamedPaths(const fs::path& staging, const Placement& placement,
                             const std::vector<fs::path>& folderNames,
                             const std::vector<std::string>& namedPaths) {
    base::UniqueFd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        return base::Status::Error("cannot open " + staging.string() + ": " + std::strerror(errno));
    if (placement.single) {
        struct stat st {};
        const std::string top = placement.from.filename().string();
        if (::fstatat(root.get(), top.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return base::Status::Error("cannot read " + top + ": " + std::strerror(errno));
        if (S_ISLNK(st.st_mode))
            return base::Status::Error("refused: its only item " + top + " is a link");
    }
    const std::string placed = placement.to.filename().string();
    for (const std::string& named : namedPaths) {
        const fs::path path(named);
        if (!path.is_absolute())
            continue;
        for (const fs::path& folder : folderNames) {
            std::optional<std::vector<std::string>> names = ElementsBelow(folder, path);
            if (!names || names->empty() || names->front() != placed)
                continue;
            // In the staging folder, a single item keeps its name; several
            // items are the contents of the folder named after the archive.
            if (!placement.single)
                names->erase(names->begin());
            if (base::Status walked = WalkRealFolders(root.get(), *names, named); !walked.ok())
                return walked;
            break;
        }
    }
    return {};
}

// Puts what was expanded in its place.
base::Status PlaceExpanded(const fs::path& staging, const Placement& placement) {
    std::error_code ec;
    if (!placement.single) {
        fs::permissions(staging,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    }
    const fs::path& to = placement.to;
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
        fs::remove_all(to, ec);
        if (ec)
            return base::Status::Error("cannot replace " + to.string() + ": " + ec.message());
    }
    fs::rename(placement.from, to, ec);
    if (ec)
        return base::Status::Error("cannot move into place " + to.string() + ": " + ec.message());
    return {};
}

constexpr const char* kStagingPrefix = ".expanding-";

} // namespace

base::Status ExpandArchiveBeside(const std::string& archivePath,
                                 const std::vector<std::string>& namedPaths,
                                 ExpandedName* expanded) {
    std::error_code ec;
    const fs::path archive(archivePath);
    if (!fs::is_regular_file(archive, ec))
        return base::Status::Error("no such archive: " + archivePath);
    const fs::path folder = fs::canonical(fs::absolute(archive).parent_path(), ec);
    if (ec)
        return base::Status::Error("cannot find the folder of " + archivePath + ": " +
                                   ec.message());

    // Expanded whole into a hidden folder beside the archive first: a broken
    // or refused archive leaves nothing half-done, and the number of top-level
    // items is known before anything takes its final name.
    std::string pattern = (folder / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return base::Status::Error("cannot create a folder beside " + archivePath);
    const fs::path staging = pattern;
    // The named paths as the caller spells them, through links above the
    // archive's folder, and as they resolve.
    const std::vector<fs::path> folderNames{folder,
                                            fs::absolute(archive).parent_path().lexically_normal()};
    base::Status status = ExtractAll(archivePath, staging.string());
    base::Result<Placement> placement =
        status.ok() ? PlanPlacement(staging, folder, archive.stem().string())
                    : base::Result<Placement>(status);
    if (!placement.ok())
        status = placement.status();
    if (status.ok()) {
        status = CheckNamedPaths(staging, placement.value(), folderNames, namedPaths);
        if (!status.ok())
            status = base::Status::Error(archivePath + ": " + status.message());
    }
    if (status.ok())
        status = PlaceExpanded(staging, placement.value());
    if (status.ok() && expanded != nullptr)
        *expanded = {placement.value().to.filename().string(), placement.value().single};
    fs::remove_all(staging, ec);
    return status;
}

base::Status RemoveLeftoverExpansions(const std::string& folder) {
    const std::size_t nameSize = std::string(kStagingPrefix).size() + 6;
    // What mkdtemp made: six characters after the prefix, a real folder.
    return base::RemoveEntriesWhere(folder, [&](const std::string& name, fs::file_type type) {
        return base::StartsWith(name, kStagingPrefix) && name.size() == nameSize &&
               type == fs::file_type::directory;
    });
}

} // namespace pelorin::install
