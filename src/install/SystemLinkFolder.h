#pragma once

#include "model/Fwd.h"

#include <string>

namespace pelorin::install {

// What the uninstall may do with the system link folder. Its path comes from
// sllink.txt, a text file anyone with access to the product folder can
// change, so it is deleted only when it is plainly the product's own folder.
struct SystemLinkDecision {
    enum class Kind {
        Remove,  // folder: where the path resolves to, inside home
        Missing, // nothing there: nothing to do, nothing to say
        Keep,    // reason: why it stays
    };
    Kind kind = Kind::Missing;
    std::string folder;
    std::string reason;
};

// The system link folder sllink.txt names when the start-up writes it, below
// the home folder.
inline constexpr const char* DefaultSystemLinkFolder = "Library/Application Support/Pelorin4";

// Why a folder in the user's own places stays.
inline constexpr const char* NotMadeByTheInstaller = "not made by the installer";

// Resolves folders.SystemLink (symbolic links followed, "." and ".." gone) and
// allows the deletion only of an existing folder strictly inside the home
// folder that neither is nor holds a folder the user keeps for other reasons
// (Music, Documents, Library and its shared subfolders, the previous product
// generation's folders, ...), and that the product made: the default system
// link folder, the product folder or the data folder, each itself or below
// it (all compared as they resolve). A folder of the user's below the Music
// folder stays, whatever sllink.txt says.
[[nodiscard]] SystemLinkDecision DecideSystemLinkFolder(const model::Folders& folders);

} // namespace pelorin::install
