#include "app/Uninstall.h"

#include "base/IniFile.h"
#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"

#include <optional>
#include <utility>

namespace pelorin::app {

const char* const UninstallWarningText =
    "This will remove all Pelorin 4 files from your computer. You should do this only if you "
    "are sure you DO NOT want to use Pelorin on this computer anymore.\r\n\r\n"
    "Are you sure you want to continue?";
const char* const UninstalledText =
    "Pelorin has been uninstalled. This application will now close.";

namespace {

// sllink.txt is a text anyone with access to the product folder can write:
// its path, and where it resolves to, are shown on one line of bounded length.
constexpr std::size_t ShownPathChars = 300;

std::string Shown(const std::string& text) {
    return base::Shortened(base::PrintableText(text), ShownPathChars);
}

std::string Files(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// The final prompt names what the user still finds on the computer: the
// folder kept on purpose, the user's own files, and what could not go.
std::string UninstalledTextKeeping(const std::optional<install::KeptFolder>& kept,
                                   const install::RemovalTally& tally) {
    std::string text = UninstalledText;
    if (kept)
        text += "\r\n\r\nKept: " + Shown(kept->path) + " (" + Shown(kept->reason) + ")";
    if (!tally.keptFolders().empty()) {
        text += "\r\n";
        for (const auto& [folder, count] : tally.keptFolders())
            text += "\r\nKept " + Files(count) + " of your own in " + Shown(folder);
        if (tally.keptElsewhere() > 0)
            text += "\r\n\u2026 and " + Files(tally.keptElsewhere()) + " of your own elsewhere";
    }
    if (tally.failureCount() > 0) {
        text += "\r\n\r\nCould not remove:";
        for (const std::string& path : tally.failures())
            text += "\r\n" + Shown(path);
        if (tally.failureCount() > tally.failures().size())
            text += "\r\n\u2026 and " + std::to_string(tally.failureCount() - tally.failures().size()) +
                    " more";
    }
    return text;
}

} // namespace

Uninstall::Uninstall(const model::Folders& folders, base::Log& log, base::IniFile& installerIni,
                     const bool& offlineMode, bool& shutdownDone, UninstallHooks hooks)
    : files_(folders, log), log_(log), installerIni_(installerIni), offlineMode_(offlineMode),
      shutdownDone_(shutdownDone), hooks_(std::move(hooks)) {}

bool Uninstall::bUninstallClick() {
    if (hooks_.showPrompt(true, "WARNING", UninstallWarningText, "YES", "NO") != 1)
        return false;

    files_.readLedger();
    files_.removePlugins();
    hooks_.removeAaxPlugin(files_.placedBundles());
    files_.removeApplication();
    files_.removeCache();
    const std::optional<install::KeptFolder> kept = files_.removeSystemLinkFolder();
    shutDown();
    files_.removeDataAndProduct(offlineMode_);

    hooks_.showPrompt(false, "Uninstalled", UninstalledTextKeeping(kept, files_.tally()), "OK", "");
    hooks_.closeMainWindow();
    return true;
}

// From here on the manager is in its final state: the window's close skips
// its own shutdown (ShutdownDone), so installer.ini, released here, is not
// written again into a folder that is about to go.
void Uninstall::shutDown() {
    hooks_.requestWorkerStop();
    log_.close();
    // Nothing can be logged any more, and its folder goes in a moment.
    (void)installerIni_.release();
    shutdownDone_ = true;
}

} // namespace pelorin::app
