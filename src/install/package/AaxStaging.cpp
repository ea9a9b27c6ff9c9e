/*
 * Finds the AAX bundles a package contains and packs staged bundles into one archive for the
 * elevated step. Bundle names come from the first folder of each package entry; the archive is
 * then filled from each bundle's source folder on disk, under the bundle's name. The first error
 * ends the writing and is returned, and the archive counts as written only when close succeeds.
 */
#include "install/package/AaxStaging.h"

#include "base/TextUtil.h"
#include "install/ZipWriter.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace pelorin::install {

namespace fs = std::filesystem;

bool IsAaxPackage(std::string_view packageFileName) {
    return packageFileName.find("AAX") != std::string_view::npos;
}

std::vector<std::string> AaxBundlesOf(const std::vector<PackageEntry>& entries) {
    constexpr std::string_view suffix = ".aaxplugin";
    std::vector<std::string> bundles;
    for (const PackageEntry& e : entries) {
        const std::string path = base::FixPath(e.name);
        const std::size_t slash = path.find('/');
        // An entry with no folder part is a file at the top and cannot belong to a bundle.
        if (slash == std::string::npos)
            continue;
        const std::string top = path.substr(0, slash);
        // The length test refuses a bare ".aaxplugin" and keeps the subtraction below it from
        // wrapping around. Only the suffix is compared in lower case: "SQ5.AAXPLUGIN" is accepted
        // and keeps its spelling.
        if (top.size() <= suffix.size() || !base::IsPlainName(top) || top.front() == '.' ||
            base::ToLower(top.substr(top.size() - suffix.size())) != suffix)
            continue;
        // A bundle has many entries, so its name turns up again and again; a linear search keeps
        // the index order that a set would lose.
        if (std::find(bundles.begin(), bundles.end(), top) == bundles.end())
            bundles.push_back(top);
    }
    return bundles;
}

base::Status WriteAaxArchive(const std::string& zipPath,
                             const std::vector<engine::StagedBundle>& bundles) {
    // One time for the whole archive: entries carry the moment of packing, not their dates on
    // disk.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    ZipWriter zip;
    if (base::Status created = zip.create(zipPath); !created.ok())
        return created;
    const std::string top = std::string(kAaxArchiveFolder) + "/";
    if (base::Status added = zip.addFolder(top, now); !added.ok())
        return added;
    for (const engine::StagedBundle& bundle : bundles) {
        const std::string inner = top + bundle.name;
        if (base::Status added = zip.addFolder(inner + "/", now); !added.ok())
            return added;
        std::error_code ec;
        // Links are entries of their own: the walk never follows one.
        fs::recursive_directory_iterator walk(bundle.source, ec);
        for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
            const fs::path& path = walk->path();
            const std::string name =
                inner + "/" + path.lexically_relative(bundle.source).generic_string();
            const fs::file_status status = walk->symlink_status(ec);
            if (ec)
                break;
            // Stays a success for an entry that is no link, folder or regular file, which is thus
            // left out of the archive.
            base::Status added;
            if (fs::is_symlink(status)) {
                added = zip.addLink(name, fs::read_symlink(path, ec).string(), now);
            } else if (fs::is_directory(status)) {
                added = zip.addFolder(name + "/", now);
            } else if (fs::is_regular_file(status)) {
                const bool executable =
                    (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                             fs::perms::others_exec)) != fs::perms::none;
                added = zip.addFile(name, path.string(), executable ? 0755 : 0644, now);
            }
            // A link whose text could not be read is caught here, ahead of the result of addLink.
            if (ec)
                break;
            if (!added.ok())
                return added;
        }
        // The loop also ends on an error, whether from opening the folder, stepping, reading a
        // status or reading a link, so reaching its end does not yet mean the bundle is complete.
        if (ec)
            return base::Status::Fail(base::ErrorCode::Disk,
                                      "cannot read " + bundle.source + ": " + ec.message());
    }
    return zip.close();
}

} // namespace pelorin::install
