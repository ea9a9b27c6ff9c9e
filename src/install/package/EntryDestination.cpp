/*
 * Decides which base folder a package entry is unpacked below, and tells whether a destination is
 * one of the manager's own files. The folder choice is a series of overrides in which the last
 * match wins. The ownership test works on lower-cased paths throughout, so a different spelling of
 * the same name still matches.
 */
#include "install/package/EntryDestination.h"

#include "base/TextUtil.h"
#include "install/package/AaxStaging.h"

namespace pelorin::install {

std::string BaseFolderFor(const model::Folders& folders, const DestinationChoice& choice,
                          std::string_view entryName) {
    // Comes before every override, so AAX turned off yields an empty folder even for a sounds
    // entry.
    if (choice.target == "AAX" && !choice.installAAX)
        return {};
    std::string base = folders.Product;
    if (choice.target == "TOP")
        base = folders.Music;
    else if (choice.target == "MACAU")
        base = folders.UserAU;
    else if (choice.target == "MACVST")
        base = folders.UserVST;
    else if (choice.target == "AAX")
        base = folders.AAX;

    // Overrides the target: a sounds entry of a "TOP" package goes to the sound data root, not to
    // Music. The AAX package test after it overrides both.
    if (base::StartsWith(entryName, kSoundsPrefix))
        base = folders.SoundDataRoot(choice.usePL3);
    // The AAX plug-in packages ("PL4_AAX", "SQ5_AAX") wait in the cache; the
    // elevated step, not this one, may write the system's AAX folder
    // (AaxStaging.h).
    if (IsAaxPackage(choice.packageFileName))
        base = folders.Cache;
    return base;
}

std::string FileNameOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The file name is cut out first, so a dot in a folder does not count: "Kit.v2/Snare" has no
// extension, and "Kit.v2/Snare.tar.WAV" has ".WAV".
std::string ExtensionOf(std::string_view path) {
    std::string name = FileNameOf(path);
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string WithLowerExtension(std::string path) {
    const std::string extension = ExtensionOf(path);
    path.replace(path.size() - extension.size(), extension.size(), base::ToLower(extension));
    return path;
}

namespace {

// The character after the folder must be a slash, or "/a/bc" would count as below "/a/b".
bool Below(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path[folder.size()] == '/' &&
                              path.compare(0, folder.size(), folder) == 0);
}

// The name of a file the downloads keep in the cache folder.
bool IsCacheFileName(const std::string& name) {
    // The suffixes are lower case, so the name must already be lower-cased, as the caller's path
    // is.
    return base::EndsWith(name, ".bxp4") || base::EndsWith(name, ".bxp3") ||
           base::EndsWith(name, ".part") || base::EndsWith(name, ".part.ranges") ||
           name.find(".tmp-") != std::string::npos || name == "test.txt";
}

} // namespace

bool IsManagerOwnFile(const model::Folders& folders, std::string_view destination) {
    auto lower = [](std::string text) { return base::ToLower(std::move(text)); };
    const std::string path = lower(std::string(destination));

    for (const std::string& folder :
         {folders.Installer, folders.OfflineFolder(), folders.Data + "/" + model::kManagerCopy})
        if (Below(path, lower(folder)))
            return true;

    for (const std::string& file :
         {folders.ProductIniPath(), folders.Product + "/" + model::kSystemLinkFile,
          folders.Product + "/" + model::kSq5File,
          folders.PreviousVersion + "/" + model::kPreviousVersionIni}) {
        const std::string own = lower(file);
        // Besides the file itself, this matches names that continue it with ".tmp-".
        if (path == own || base::StartsWith(path, own + ".tmp-"))
            return true;
    }

    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash == std::string::npos ? 0 : slash);
    // The file must lie directly in one of these folders; one in a sub-folder does not match here.
    // Both Data and its cache sub-folder are tested because Cache may stand for either, depending
    // on whether a run has started.
    const bool inCache = folder == lower(folders.Cache) || folder == lower(folders.Data) ||
                         folder == lower(folders.Data + "/" + model::kCacheFolder);
    return inCache && IsCacheFileName(FileNameOf(path));
}

} // namespace pelorin::install
