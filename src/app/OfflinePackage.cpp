#include "app/OfflinePackage.h"

#include "base/Files.h"
#include "model/Folders.h"

#include <filesystem>

namespace pelorin::app {

std::vector<std::string> OfflinePackagePlaces(const std::string& dataFolder,
                                              const std::string& executablePath) {
    std::vector<std::string> places;
    for (const std::string& folder :
         {dataFolder, std::filesystem::path(executablePath).parent_path().string()})
        if (!folder.empty())
            places.push_back(folder + "/" + model::kOfflineFolder);
    return places;
}

std::vector<std::string> FindOfflinePackages(const std::string& dataFolder,
                                             const std::string& executablePath) {
    std::vector<std::string> found;
    for (std::string& place : OfflinePackagePlaces(dataFolder, executablePath))
        if (base::FolderExists(place))
            found.push_back(std::move(place));
    return found;
}

std::string ReadOfflineFile(const std::vector<std::string>& packages, const std::string& name) {
    for (const std::string& folder : packages)
        if (std::string text = base::ReadTextFile(folder + "/" + name); !text.empty())
            return text;
    return {};
}

} // namespace pelorin::app
