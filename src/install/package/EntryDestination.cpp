#include "install/package/EntryDestination.h"

#include "base/TextUtil.h"
#include "install/package/AaxStaging.h"

namespace pelorin::install {

std::string BaseFolderFor(const model::Folders& folders, const DestinationChoice& choice,
                          std::string_view entryName) {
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

bool IsManagerOwnFile(const model::Folders& folders, std::string_view destination) {
    const std::string path = base::ToLower(std::string(destination));
    const std::string installer = base::ToLower(folders.Installer);
    return path == base::ToLower(folders.Product + "/sllink.txt") || path == installer ||
           path.compare(0, installer.size() + 1, installer + "/") == 0;
}

} // namespace pelorin::install
