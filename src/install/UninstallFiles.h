#pragma once

#include "base/Fwd.h"
#include "install/RemovalTally.h"
#include "install/ledger/LedgerInventory.h"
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
// the pieces the uninstall takes in turn. A failure (no permission, a file in
// use) does not stop it: the uninstall goes on, and the path is named in the
// tally for the user to hear of. Links are removed themselves, never followed.
//
// With the installed-file ledger read (readLedger), the product's and the
// sound data's folders are no longer removed whole: the files the ledger
// lists go, then the folders a package created when that left them empty.
// The user's own files stay with the folders that hold them. The installer
// folder and the manager's own files go as before.
class UninstallFiles final {
  public:
    // folders are the window's own, read at each call: a run start moves the
    // cache folder.
    UninstallFiles(const model::Folders& folders, base::Log& log);

    // Before anything goes: the ledger lives in the installer folder.
    void readLedger();
    // The bundles the ledger says the elevated step placed; the elevated
    // removal takes them away.
    [[nodiscard]] const std::vector<LedgerInventory::Placed>& placedBundles() const {
        return inventory_.placed;
    }

    // The user's AU and VST bundles, the maker's other product's included.
    void removePlugins();
    // Without privileges: an application the administrator owns stays.
    void removeApplication();
    // The data folder itself before a run, its "cache" subfolder after one;
    // with the ledger, the installed sound data in the data folder is left
    // to removeDataAndProduct.
    void removeCache();
    // The system link folder, when the product made it; otherwise it stays,
    // is logged and comes back for the user to hear of.
    [[nodiscard]] std::optional<KeptFolder> removeSystemLinkFolder();
    // The data folder's contents and the product folder; offline, the cache
    // and the "Offline" package stay (they may be the only way back).
    void removeDataAndProduct(bool offline);

    // What stayed, against the uninstall's will or on purpose.
    [[nodiscard]] const RemovalTally& tally() const { return tally_; }

  private:
    void removeInstalledFiles();
    void countKeptFiles();

    const model::Folders& folders_;
    base::Log& log_;
    LedgerInventory inventory_;
    RemovalTally tally_;
};

} // namespace pelorin::install
