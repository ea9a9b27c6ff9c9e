#pragma once

#include "base/Fwd.h"
#include "model/Fwd.h"

#include <optional>
#include <string>

namespace pelorin::install {

// A folder named for removal that the uninstall left where it is, and why.
struct KeptFolder {
    std::string path;
    std::string reason;
};

// The file work of the uninstall: what the product put on the computer, in
// the pieces the uninstall takes in turn. A failure (nothing there, no
// permission, a file in use) is not news: the uninstall goes on and still
// reports that it is done. Links are removed themselves, never followed.
class UninstallFiles final {
  public:
    // folders are the window's own, read at each call: a run start moves the
    // cache folder.
    UninstallFiles(const model::Folders& folders, base::Log& log);

    // The user's AU and VST bundles, the maker's other product's included.
    void removePlugins() const;
    // Without privileges: an application the administrator owns stays.
    void removeApplication() const;
    // The data folder itself before a run, its "cache" subfolder after one.
    void removeCache() const;
    // The system link folder, when the product made it; otherwise it stays,
    // is logged and comes back for the user to hear of.
    [[nodiscard]] std::optional<KeptFolder> removeSystemLinkFolder() const;
    // The data folder's contents and the product folder; offline, the cache
    // and the "Offline" package stay (they may be the only way back).
    void removeDataAndProduct(bool offline) const;

  private:
    const model::Folders& folders_;
    base::Log& log_;
};

} // namespace pelorin::install
