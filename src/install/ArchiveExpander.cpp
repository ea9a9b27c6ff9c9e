/*
 * Unpacks a zip archive into the folder it lies in, using libarchive. ExpandArchiveBeside makes a
 * staging folder there, ExtractAll sends the entries one by one through ExtractEntry into it, and
 * PlaceExpanded renames the result to its final name. Errors come back as a Status that gains
 * context on the way up, and removal of the staging folder is tried whether or not the expansion
 * worked.
 */
#include "install/ArchiveExpander.h"

#include "base/TextUtil.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Freeing also closes, so the early returns in ExtractAll leave no archive open.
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
// own name is checked before it is joined (EntryName).
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

// libarchive returns null when it has recorded no message, and a std::string can't be built from
// that.
std::string ArchiveError(archive* a, const std::string& what) {
    const char* reason = archive_error_string(a);
    return what + ": " + (reason ? reason : "unknown error");
}

// The UTF-8 form is null when the name can't be converted; the locale's form is used then. Both
// may be null, so callers must check.
const char* NameOf(const char* utf8, const char* local) {
    return utf8 ? utf8 : local;
}

// The entry's name without a trailing "/", when it is a relative path of
// plain names; empty otherwise.
std::string EntryName(const char* raw) {
    if (raw == nullptr)
        return {};
    std::string name = raw;
    // Zip marks a folder by a trailing slash: "docs/" becomes "docs", while "/" becomes empty and
    // is refused below.
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    if (name.empty() || name.front() == '/' || !HasOnlyPlainElements(name, "/"))
        return {};
    return name;
}

// Without a slash find() gives npos and the whole name is returned: "docs/a.txt" gives "docs",
// "readme" gives "readme".
std::string TopLevelName(const std::string& name) {
    return name.substr(0, name.find('/'));
}

// Each block is written at the offset it was read with, so gaps in a sparse file stay gaps.
Status CopyData(archive* in, archive* out, const std::string& name) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return {};
        // libarchive's codes fall with severity: a warning lies below OK, and failed and fatal lie
        // below a warning. Comparing with ARCHIVE_WARN therefore lets warnings pass, here and in
        // the other checks.
        if (r < ARCHIVE_WARN)
            return Status::Error(ArchiveError(in, "cannot read " + name));
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return Status::Error(ArchiveError(out, "cannot write " + name));
    }
}

// Rewrites the entry in place: its name and hard-link target get the expansion folder in front
// before the header is written. An entry that is refused ends the whole expansion.
Status ExtractEntry(archive* in, archive* out, archive_entry* entry, const std::string& into) {
    const std::string name =
        EntryName(NameOf(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry)));
    if (name.empty())
        return Status::Error("refused entry name");
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return Status::Error("refused entry " + name + ": not a file, folder or link");
    const char* rawLink = NameOf(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
    if (rawLink != nullptr) {
        const std::string link = EntryName(rawLink);
        if (link.empty())
            return Status::Error("refused hard link " + name);
        // A hard link names another entry of the archive, so it needs the same prefix as the
        // names; otherwise it would be looked up from the process's working folder.
        archive_entry_set_hardlink(entry, (into + "/" + link).c_str());
    }
    // Keeps the plain read, write and execute bits and drops set-uid, set-gid and sticky: 04755
    // becomes 0755.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_pathname(entry, (into + "/" + name).c_str());

    if (archive_write_header(out, entry) < ARCHIVE_WARN)
        return Status::Error(ArchiveError(out, "refused entry " + name));
    if (archive_entry_size(entry) > 0) {
        if (Status copied = CopyData(in, out, name); !copied.ok())
            return copied;
    }
    // Finishing here, not at the next header, ties a late write error to this entry's name.
    if (archive_write_finish_entry(out) < ARCHIVE_WARN)
        return Status::Error(ArchiveError(out, "cannot finish " + name));
    return {};
}

Status ExtractAll(const std::string& archivePath, const std::string& into) {
    ArchiveReader in(archive_read_new());
    DiskWriter out(archive_write_disk_new());
    if (!in || !out)
        return Status::Error("out of memory");
    // Zip is the one format switched on, so an archive of another kind ends in an error.
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), kExtractFlags);
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        return Status::Error(ArchiveError(in.get(), "cannot open " + archivePath));
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return Status::Error(ArchiveError(in.get(), "cannot read " + archivePath));
        const char* raw = NameOf(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
        // Looked at before the name is checked, so these macOS extras are skipped, not refused.
        // They also don't count as a top-level item: "Tool/" beside "__MACOSX/" is still a single
        // item for PlaceExpanded.
        if (raw != nullptr && TopLevelName(raw) == "__MACOSX")
            continue;
        if (Status s = ExtractEntry(in.get(), out.get(), entry, into); !s.ok())
            return Status::Error(archivePath + ": " + s.message());
    }
    // Folder permissions and times are set here, after their contents.
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return Status::Error(ArchiveError(out.get(), "cannot complete " + archivePath));
    return {};
}

// Puts what was expanded into `staging` in its place in `folder`.
Status PlaceExpanded(const fs::path& staging, const fs::path& folder, const std::string& stem) {
    std::error_code ec;
    std::vector<fs::path> items;
    for (const auto& item : fs::directory_iterator(staging, ec))
        items.push_back(item.path());
    if (ec)
        return Status::Error("cannot list " + staging.string() + ": " + ec.message());
    if (items.empty())
        return Status::Error("the archive holds nothing");

    // One item keeps its own name, several go together into a folder named after the archive.
    // Pack.zip holding just "Tool" gives folder/Tool; holding a.txt and b.txt it gives folder/Pack
    // with both inside.
    fs::path from = staging;
    fs::path to = folder / stem;
    if (items.size() == 1) {
        from = items.front();
        to = folder / from.filename();
    } else {
        // mkdtemp() made the folder for its owner alone. It now becomes the result itself, so
        // others may read and enter it.
        fs::permissions(staging,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    }
    // symlink_status() doesn't follow links, so a link at the target counts as present even if it
    // leads nowhere. remove_all() then removes the link and not what it points to.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
        fs::remove_all(to, ec);
        if (ec)
            return Status::Error("cannot replace " + to.string() + ": " + ec.message());
    }
    // The staging folder lies inside `folder`, so this is normally a rename within one file
    // system, with no copying.
    fs::rename(from, to, ec);
    if (ec)
        return Status::Error("cannot move into place " + to.string() + ": " + ec.message());
    return {};
}

} // namespace

Status ExpandArchiveBeside(const std::string& archivePath) {
    std::error_code ec;
    const fs::path archive(archivePath);
    if (!fs::is_regular_file(archive, ec))
        return Status::Error("no such archive: " + archivePath);
    // Made absolute first, because a bare "Pack.zip" has an empty parent path. Links are resolved
    // because the writer's link guard would otherwise stop at a linked parent folder.
    const fs::path folder = fs::canonical(fs::absolute(archive).parent_path(), ec);
    if (ec)
        return Status::Error("cannot find the folder of " + archivePath + ": " + ec.message());

    // Expanded whole into a hidden folder beside the archive first: a broken
    // or refused archive leaves nothing half-done, and the number of top-level
    // items is known before anything takes its final name.
    std::string pattern = (folder / ".expanding-XXXXXX").string();
    // mkdtemp() replaces the X's in the string itself, so `pattern` holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return Status::Error("cannot create a folder beside " + archivePath);
    const fs::path staging = pattern;
    Status status = ExtractAll(archivePath, staging.string());
    if (status.ok())
        status = PlaceExpanded(staging, folder, archive.stem().string());
    // Removes the emptied folder after a single item, or the remains after a failure. After
    // several items the folder itself was renamed and nothing is left to remove.
    fs::remove_all(staging, ec);
    return status;
}
