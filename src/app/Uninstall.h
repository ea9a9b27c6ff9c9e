#pragma once

#include "base/Fwd.h"
#include "install/UninstallFiles.h"
#include "model/Fwd.h"

#include <functional>
#include <string>
#include <vector>

namespace pelorin::app {

// What the uninstall needs from the window that owns it. All four are required.
struct UninstallHooks {
    // The prompt dialog, blocking: two buttons when confirmation is true, one
    // otherwise. 1 means the first button; anything else is "no".
    std::function<int(bool confirmation, const std::string& header, const std::string& text,
                      const std::string& first, const std::string& second)>
        showPrompt;
    // The elevated removal of the AAX plug-in and of the bundles the ledger
    // says the elevated step placed, in one step; its outcome is not looked at.
    std::function<void(const std::vector<install::LedgerInventory::Placed>& placed)>
        removeAaxPlugin;
    // Tells the worker to stop without waiting for its thread to end.
    std::function<void()> requestWorkerStop;
    // Closes the main window, which ends the program.
    std::function<void()> closeMainWindow;
};

// The Uninstall button: after one confirmation, removes the product's
// plug-ins, application, folders and settings (the file work is
// UninstallFiles'), shuts the manager's own machinery down and closes the
// window. Main thread only; there is no way back after the confirmation.
class Uninstall final {
  public:
    // folders, offlineMode and shutdownDone are the window's own values, read
    // (and set) when the button is clicked: a run start moves the cache folder.
    Uninstall(const model::Folders& folders, base::Log& log, base::IniFile& installerIni,
              const bool& offlineMode, bool& shutdownDone, UninstallHooks hooks);
    Uninstall(const Uninstall&) = delete;
    Uninstall& operator=(const Uninstall&) = delete;

    // bUninstallClick. False when the user did not confirm: nothing changed.
    bool bUninstallClick();

  private:
    void shutDown();

    install::UninstallFiles files_;
    base::Log& log_;
    base::IniFile& installerIni_;
    const bool& offlineMode_;
    bool& shutdownDone_;
    UninstallHooks hooks_;
};

// Texts of the two prompts.
extern const char* const UninstallWarningText;
extern const char* const UninstalledText;

} // namespace pelorin::app
