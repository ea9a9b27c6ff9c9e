/*
 * Writes small zip archives for tests through libarchive. Helpers make single items, ZipBundle and
 * ZipPluginArchive join them into flat lists, and WriteZip stores a list in the order given. The
 * lists name each folder before what lies in it, since nothing here adds parents.
 */
#include "ZipFixture.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

ZipItem ZipFolder(const std::string& name) {
    return {ZipItem::Kind::Folder, name, {}, 0755};
}
ZipItem ZipFile(const std::string& name, const std::string& content, unsigned mode) {
    return {ZipItem::Kind::File, name, content, mode};
}
// The target travels in content; WriteZip stores it as the symlink target and writes no data for
// it.
ZipItem ZipLink(const std::string& name, const std::string& target) {
    return {ZipItem::Kind::Link, name, target, 0755};
}

void WriteZip(const std::string& path, const std::vector<ZipItem>& items) {
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    if (archive_write_open_filename(zip, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot create " + path);
    for (const ZipItem& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
        case ZipItem::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ZipItem::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // Must be set before the header is written; libarchive takes no more data for an entry
            // than its declared size.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case ZipItem::Kind::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        }
        // A mere warning from libarchive counts as a failure too.
        if (archive_write_header(zip, entry) != ARCHIVE_OK)
            throw std::runtime_error("cannot add " + item.name);
        if (item.kind == ZipItem::Kind::File && !item.content.empty())
            archive_write_data(zip, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory, without which readers cannot list the archive.
    archive_write_close(zip);
    archive_write_free(zip);
}

std::vector<ZipItem> ZipBundle(const std::string& bundle, const std::string& executable,
                               const std::string& marker) {
    return {ZipFolder(bundle + "/"), ZipFolder(bundle + "/Contents/"),
            ZipFolder(bundle + "/Contents/MacOS/"),
            ZipFile(bundle + "/Contents/MacOS/" + executable, marker, 0755),
            ZipFile(bundle + "/Contents/Info.plist", "<plist/>")};
}

// markerOf receives the bare bundle name, without the folder prefix, and its result becomes the
// content of that bundle's executable. The list holds 1 + 3 * 5 = 16 items.
std::vector<ZipItem>
ZipPluginArchive(const std::function<std::string(const std::string& bundle)>& markerOf) {
    std::vector<ZipItem> items{ZipFolder("pl4_plugins/")};
    for (const char* bundle : {"Pelorin4.aaxplugin", "Pelorin4.vst", "Pelorin4.component"}) {
        auto more = ZipBundle(std::string("pl4_plugins/") + bundle, "Pelorin4", markerOf(bundle));
        items.insert(items.end(), more.begin(), more.end());
    }
    return items;
}
