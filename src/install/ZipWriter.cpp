/*
 * Streams a zip through libarchive straight into the descriptor of an AtomicFile. A non-null
 * archive_ means a zip is open; add() and close() test it first. The order is create(), then add()
 * once for each entry, then close(), which finishes the archive before it commits the file.
 * discard() drops both halves, for the destructor, for a new create() and when create() or close()
 * fails part way.
 */
#include "install/ZipWriter.h"

#include <archive.h>
#include <archive_entry.h>

namespace pelorin::install {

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

base::Status ZipWriter::add(const std::string& name, std::string_view bytes,
                            std::int64_t modified) {
    if (!archive_)
        return base::Status::Error("cannot add " + name + ": no zip file is open");
    archive_entry* entry = archive_entry_new();
    if (!entry)
        return base::Status::Error("cannot add " + name + ": out of memory");
    archive_entry_set_pathname_utf8(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size is declared before the header is written, since libarchive takes no more data for
    // an entry than its header announced.
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry, static_cast<time_t>(modified), 0);
    int header = archive_write_header(archive_, entry);
    // Freed before the result is looked at, so success and failure both release the entry.
    archive_entry_free(entry);
    if (header != ARCHIVE_OK)
        return archiveError("cannot add " + name + " to");

    while (!bytes.empty()) {
        la_ssize_t written = archive_write_data(archive_, bytes.data(), bytes.size());
        // Zero counts as a failure too: with nothing consumed, the loop would never end.
        if (written <= 0)
            return archiveError("cannot add " + name + " to");
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    if (archive_write_finish_entry(archive_) != ARCHIVE_OK)
        return archiveError("cannot add " + name + " to");
    return {};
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
