/*
 * Decides where the library may live, partly from the path text and partly from the file system.
 * CheckLibraryFolder normalises both paths before it compares them, so two spellings of one folder
 * match; symbolic links are not resolved. It reports through its problem text, and the first rule
 * that fails ends the check. Nothing here creates or changes a folder.
 */
#include "app/library/LibraryFolder.h"

#include "base/IniFile.h"
#include "model/Folders.h"

#include <filesystem>
#include <unistd.h>

namespace pelorin::app {

namespace fs = std::filesystem;

namespace {

std::string normal(const std::string& path) {
    std::string text = fs::path(path).lexically_normal().string();
    // lexically_normal keeps a trailing slash: "/a/x/../b/" gives "/a/b/", which becomes "/a/b"
    // here. The size test keeps the root "/" from becoming empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Whether inner is outer or lies below it, by their names.
bool within(const std::string& inner, const std::string& outer) {
    if (inner == outer)
        return true;
    // The added slash keeps "/a/bc" from counting as below "/a/b"; the root already ends in one.
    const std::string prefix = outer == "/" ? outer : outer + "/";
    return inner.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::string LibraryFolderFor(const std::string& picked) {
    if (picked.empty())
        return {};
    std::error_code ec;
    fs::path path(picked);
    if (path.is_relative()) {
        path = fs::absolute(path, ec);
        if (ec)
            return {};
    }
    const std::string folder = normal(path.string());
    // normal has cut trailing slashes; with one left, filename() would be empty and the name would
    // be appended twice.
    if (fs::path(folder).filename() == kLibraryFolderName)
        return folder;
    return folder == "/" ? std::string("/") + kLibraryFolderName
                         : folder + "/" + kLibraryFolderName;
}

std::string LibraryFolderInUse(const base::IniFile& installerIni,
                               const std::string& defaultFolder) {
    const std::string recorded = installerIni.readString("General", kLibraryFolderKey, "");
    if (recorded.empty() || recorded.front() != '/')
        return defaultFolder;
    return normal(recorded);
}

bool MayMakeLibraryFolder(const model::Folders& folders) {
    if (folders.Data == model::MakeFolders(folders.Home, folders.SystemRoot).Data)
        return true;
    std::error_code ec;
    return fs::is_directory(fs::path(folders.Data).parent_path(), ec);
}

std::string NearestExistingFolder(const std::string& path) {
    fs::path at(path);
    std::error_code ec;
    // Climbs one level at a time: "/a/b/c" with only "/a" there ends at "/a". The parent of "/" is
    // "/" itself, hence the break.
    while (!at.empty() && !fs::is_directory(at, ec)) {
        const fs::path parent = at.parent_path();
        if (parent == at)
            break;
        at = parent;
    }
    return at.empty() ? std::string("/") : at.string();
}

LibraryFolderCheck CheckLibraryFolder(const std::string& folder, const std::string& current,
                                      const engine::FreeBytesReader& freeBytes) {
    LibraryFolderCheck check;
    if (folder.empty() || folder.front() != '/') {
        check.problem = "Choose a folder.";
        return check;
    }
    check.folder = normal(folder);
    const std::string existing = NearestExistingFolder(check.folder);
    check.freeBytes = freeBytes ? freeBytes(existing) : std::nullopt;
    const std::string here = normal(current);
    // The current library passes without a problem; LibraryMove::checkTarget refuses it
    // separately.
    if (check.folder == here)
        return check;
    if (within(check.folder, here) || within(here, check.folder)) {
        check.problem = "The library cannot go inside itself.";
        return check;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is refused as not a folder.
    const fs::file_status status = fs::symlink_status(check.folder, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            check.problem = "This is not a folder.";
            return check;
        }
        if (!fs::is_empty(check.folder, ec) || ec) {
            check.problem = "This folder holds other files; choose an empty or a new one.";
            return check;
        }
    }
    // For a new folder this tests the nearest parent there is, as making an entry needs write and
    // search permission on it.
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
        check.problem = "This folder cannot be written.";
        return check;
    }
    return check;
}

} // namespace pelorin::app
