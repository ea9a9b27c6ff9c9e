#pragma once

#include "app/ProcessState.h"
#include "app/library/LibraryFolder.h"
#include "app/library/LibraryMove.h"
#include "base/Fwd.h"
#include "base/Result.h"

namespace pelorin::app {

class MainView;

// The choices of the Installation Options dialog, as shown and as confirmed.
struct InstallOptionsForm {
    bool usePL3 = false;
    bool usePL3Enabled = true; // off when there is no previous generation's data
    bool aiOnly = false;
    bool beta = false;
    int scaleIndex = 5; // 0..12: 80% .. 200%
    // The data folder (sound data, cache, offline package), shown: a library
    // move changes it, not apply.
    std::string libraryFolder;
    bool keepPackages = true; // the downloaded package files stay in the cache
};

// The install options: what the dialog shows, what its OK stores, and the
// part of the Install Options button that opens it. The dialog itself is the
// window's (MainView::openInstallOptions), which calls back into load/apply.
class InstallOptions final {
  public:
    InstallOptions(MainView& view, base::IniFile& installerIni, ProcessState& state);

    // What the dialog shows when it opens.
    [[nodiscard]] InstallOptionsForm load() const;
    // Stores confirmed choices in installer.ini and pelorin4.ini and in the
    // switches. Sets SoundsWantedAgain when a change turned AI-only off. An
    // error when a settings file cannot be written.
    base::Status apply(const InstallOptionsForm& chosen, bool changeMode, bool oldAIOnly);

    // Install Options button (withSender) or Connect's first-use call: the
    // "SPECIFY OPTIONS" refusal before options exist, else the dialog.
    // Returns OptionsConfirmed.
    bool open(bool withSender);

    [[nodiscard]] bool SoundsWantedAgain() const { return SoundsWantedAgain_; }

    // The library folder a folder the user picked stands for, with its free
    // space and why it will not do, if it will not.
    [[nodiscard]] LibraryFolderCheck checkLibrary(const std::string& picked) const;
    // Moves the library to another folder (the dialog drives it through a
    // LibraryMoveRun, the command line at once).
    [[nodiscard]] LibraryMove& libraryMove() { return libraryMove_; }

  private:
    MainView& view_;
    base::IniFile& installerIni_;
    ProcessState& state_;
    LibraryMove libraryMove_;
    bool OptionsConfirmed_ = false;
    bool SoundsWantedAgain_ = false;
};

} // namespace pelorin::app
