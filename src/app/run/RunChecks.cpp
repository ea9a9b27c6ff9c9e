#include "app/run/RunChecks.h"

#include "app/MainView.h"
#include "app/library/LibraryFolder.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "model/Folders.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace pelorin::app {

RunChecks::RunChecks(MainView& view, base::Log& log, FreeSpaceProbe freeSpace)
    : view_(view), log_(log), freeSpace_(std::move(freeSpace)) {}

bool RunChecks::prepareDataFolder(model::Folders& folders, bool packaging) {
    // A moved library whose drive is not there fails the check below.
    if (!base::FolderExists(folders.Data) && MayMakeLibraryFolder(folders))
        base::CreateFolder(folders.Data);
    folders.Cache = folders.Data + "/" + model::kCacheFolder;
    if (base::FolderExists(folders.Data)) {
        base::CreateFolder(folders.Cache);
        if (packaging)
            base::CreateFolder(folders.OfflineFolder());
    }

    const std::string testFile = folders.Cache + "/test.txt";
    if (!base::WriteFileAtomic(testFile, "TEST\n").ok() || !base::FileExists(testFile)) {
        view_.ShowPrompt(PromptMode::Acknowledge, "Folder Error",
                         "There is a problem accessing your chosen data folder. Please "
                         "change/verify the folder under " +
                             base::InQuotes("Install Options"),
                         "OK", "");
        return false;
    }
    std::error_code ec;
    std::filesystem::remove(testFile, ec);
    return true;
}

// A run that stops half way for want of space leaves the user with half an
// installation: the selected jobs' needs are checked against the free space
// of the file systems that take them: the cache folder's for the downloads,
// the installer folder's for the staged plug-in and application archives,
// and the one that takes what is unpacked. Most of that is sound data, which
// may live on another disk (the previous generation's data folder), so the
// sound folder stands for it. Folders on one file system share its space.
bool RunChecks::enoughSpace(const SpaceNeeded& need, const model::Folders& folders, bool usePL3) {
    const std::string& unpackedInto = folders.SoundDataRoot(usePL3);
    struct Disk {
        std::string folder;
        std::uint64_t needed;
    };
    std::vector<Disk> disks;
    for (const Disk& wanted :
         {Disk{unpackedInto, need.unpacked}, Disk{folders.Cache, need.download},
          Disk{folders.Installer, need.staged}}) {
        auto same = std::find_if(disks.begin(), disks.end(), [&](const Disk& disk) {
            return SameFileSystem(disk.folder, wanted.folder);
        });
        if (same != disks.end())
            same->needed += wanted.needed;
        else
            disks.push_back(wanted);
    }
    for (const Disk& disk : disks) {
        if (disk.needed == 0)
            continue;
        const std::optional<std::uint64_t> free = freeSpace_(disk.folder);
        if (!free || *free >= disk.needed)
            continue;
        log_.WriteLog("Not enough disk space: " + std::to_string(disk.needed) + " bytes needed, " +
                      std::to_string(*free) + " free [" + disk.folder + "]");
        view_.ShowPrompt(PromptMode::Acknowledge, "DISK SPACE",
                         "This installation needs about " + std::to_string(Megabytes(disk.needed)) +
                             " MB of free disk space, but only " +
                             std::to_string(*free / 1'000'000) +
                             " MB are free on the disk that holds " + disk.folder +
                             ".\r\n\r\nPlease make room and click " +
                             base::InQuotes("Start Installation") + " again.",
                         "OK", "");
        return false;
    }
    return true;
}

} // namespace pelorin::app
