#include "install/ZipWriter.h"

#include "base/UniqueFd.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelorin::install {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

} // namespace

ZipWriter::~ZipWriter() {
    discard();
}

base::Status ZipWriter::create(const std::string& path) {
    // A zip still open from an earlier create() is abandoned, so one writer can make several zips
    // in turn.
    discard();
    path_ = path;
    file_ = std::make_unique<base::AtomicFile>(path);
    if (base::Status opened = file_->open(); !opened.ok()) {
        file_.reset();
        return opened;
    }

    archive_ = archive_write_new();
    if (!archive_) {
        discard();
        return base::Status::Error("cannot create " + path_ + ": out of memory");
    }
    if (archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
        archive_write_set_options(archive_, "zip:compression=deflate,zip:hdrcharset=UTF-8") !=
            ARCHIVE_OK ||
        // Padding the last block with zeros would put bytes after the zip's
        // end record.
        archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK ||
        archive_write_open_fd(archive_, file_->fd()) != ARCHIVE_OK) {
        // The message is taken before discard(), because libarchive keeps the error text inside
        // the archive that discard() frees.
        base::Status failed = archiveError("cannot create");
        discard();
        return failed;
    }
    return {};
}

base::Status ZipWriter::header(const std::string& name, unsigned type, unsigned perm,
                               std::int64_t size, std::int64_t modified,
                               const std::string& linkTarget) {
    if (!archive_)
        return base::Status::Error("cannot add " + name + ": no zip file is open");
    archive_entry* entry = archive_entry_new();
    if (!entry)
        return base::Status::Error("cannot add " + name + ": out of memory");
    archive_entry_set_pathname_utf8(entry, name.c_str());
    archive_entry_set_filetype(entry, type);
    archive_entry_set_perm(entry, static_cast<mode_t>(perm));
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry, static_cast<time_t>(modified), 0);
    if (type == AE_IFLNK)
        archive_entry_set_symlink_utf8(entry, linkTarget.c_str());
    int written = archive_write_header(archive_, entry);
    archive_entry_free(entry);
    if (written != ARCHIVE_OK)
        return archiveError("cannot add " + name + " to");
    return {};
}

base::Status ZipWriter::writeData(const std::string& name, std::string_view bytes) {
    while (!bytes.empty()) {
        la_ssize_t written = archive_write_data(archive_, bytes.data(), bytes.size());
        if (written <= 0)
            return archiveError("cannot add " + name + " to");
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

base::Status ZipWriter::finishEntry(const std::string& name) {
    if (archive_write_finish_entry(archive_) != ARCHIVE_OK)
        return archiveError("cannot add " + name + " to");
    return {};
}

base::Status ZipWriter::add(const std::string& name, std::string_view bytes,
                            std::int64_t modified) {
    if (base::Status st =
            header(name, AE_IFREG, 0644, static_cast<std::int64_t>(bytes.size()), modified);
        !st.ok())
        return st;
    if (base::Status st = writeData(name, bytes); !st.ok())
        return st;
    return finishEntry(name);
}

base::Status ZipWriter::addFile(const std::string& name, const std::string& source, unsigned perm,
                                std::int64_t modified) {
    base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0)
        return base::Status::Fail(base::ErrorCode::Disk,
                                  "cannot read " + source + ": " + std::strerror(errno));
    if (base::Status written = header(name, AE_IFREG, perm, st.st_size, modified); !written.ok())
        return written;
    std::vector<char> block(kBlock);
    std::int64_t left = st.st_size;
    while (left > 0) {
        const ssize_t got = ::read(in.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return base::Status::Fail(base::ErrorCode::Disk,
                                      "cannot read " + source + ": " +
                                          (got == 0 ? "it grew shorter" : std::strerror(errno)));
        const auto piece = std::min<std::int64_t>(got, left);
        if (base::Status written =
                writeData(name, std::string_view(block.data(), static_cast<std::size_t>(piece)));
            !written.ok())
            return written;
        left -= piece;
    }
    return finishEntry(name);
}

base::Status ZipWriter::addFolder(const std::string& name, std::int64_t modified) {
    if (base::Status st = header(name, AE_IFDIR, 0755, 0, modified); !st.ok())
        return st;
    return finishEntry(name);
}

base::Status ZipWriter::addLink(const std::string& name, const std::string& target,
                                std::int64_t modified) {
    if (base::Status st = header(name, AE_IFLNK, 0777, 0, modified, target); !st.ok())
        return st;
    return finishEntry(name);
}

base::Status ZipWriter::close() {
    if (!archive_)
        return base::Status::Error("cannot close " + path_ + ": no zip file is open");
    if (archive_write_close(archive_) != ARCHIVE_OK) {
        base::Status failed = archiveError("cannot close");
        discard();
        return failed;
    }
    // The archive goes first, so all its bytes have reached the descriptor when commit() runs.
    // With archive_ null, a second close() reports that no zip is open.
    archive_write_free(archive_);
    archive_ = nullptr;
    base::Status committed = file_->commit();
    file_.reset();
    return committed;
}

base::Status ZipWriter::archiveError(const std::string& what) const {
    const char* reason = archive_ ? archive_error_string(archive_) : nullptr;
    return base::Status::Error(what + " " + path_ + ": " + (reason ? reason : "zip error"));
}

void ZipWriter::discard() {
    if (archive_) {
        // Nothing more reaches the file, not even the zip directory.
        archive_write_fail(archive_);
        archive_write_free(archive_);
        archive_ = nullptr;
    }
    file_.reset(); // removes the temporary file
}

} // namespace pelorin::install
