#pragma once

#include <string>

struct Folders;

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

// Resolves folders.SystemLink (symbolic links followed, "." and ".." gone) and
// allows the deletion only of an existing folder strictly inside the home
// folder that neither is nor holds a folder the user keeps for other reasons
// (Music, Documents, Library and its shared subfolders, the previous product
// generation's folders, ...).
[[nodiscard]] SystemLinkDecision DecideSystemLinkFolder(const Folders& folders);
