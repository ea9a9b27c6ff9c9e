#include "app/InstallOptions.h"

#include "app/MainView.h"
#include "base/IniFile.h"

namespace pelorin::app {

InstallOptions::InstallOptions(MainView& view, base::IniFile& installerIni, ProcessState& state)
    : view_(view), installerIni_(installerIni), state_(state),
      libraryMove_(installerIni, state.folders) {}

InstallOptionsForm InstallOptions::load() const {
    InstallOptionsForm form;
    form.usePL3 = installerIni_.readBool("General", "UsePL3", false);
    form.beta = installerIni_.readBool("General", "InstallBetas", false);
    if (state_.folders.PreviousVersionData.empty()) {
        form.usePL3 = false;
        form.usePL3Enabled = false;
    }
    form.aiOnly = installerIni_.readBool("General", "InstallAIOnly", false);
    form.scaleIndex = state_.switches.GUIScale;
    form.libraryFolder = state_.folders.Data;
    form.keepPackages = installerIni_.readBool("General", kKeepPackagesKey, true);
    return form;
}

base::Status InstallOptions::apply(const InstallOptionsForm& chosen, bool changeMode,
                                   bool oldAIOnly) {
    SoundsWantedAgain_ = false;
    const model::Folders& folders = state_.folders;
    const bool usePL3 = chosen.usePL3 && chosen.usePL3Enabled;
    // The data folder comes from outside: a value the settings file refuses
    // stops the OK before anything has changed.
    if (base::Status written = installerIni_.writeString("General", "DataFolder", folders.Data);
        !written.ok())
        return written;
    // The product settings first: when they cannot be saved, the choices
    // are not taken, in memory or in installer.ini, and the dialog can
    // still be cancelled.
    const int scale = model::ClampGUIScale(chosen.scaleIndex);
    {
        base::IniFile product(folders.ProductIniPath());
        for (base::Status written :
             {product.writeString("General", "SoundFolder", folders.SoundFolder(usePL3)),
              product.writeInteger("General", "GUIScale", scale), product.flush()}) {
            if (!written.ok())
                return written;
        }
    }
    (void)installerIni_.writeBool("General", "UsePL3", chosen.usePL3);
    (void)installerIni_.writeBool("General", "InstallAIOnly", chosen.aiOnly);
    (void)installerIni_.writeBool("General", "InstallBetas", chosen.beta);
    (void)installerIni_.writeBool("General", kKeepPackagesKey, chosen.keepPackages);
    model::Switches& switches = state_.switches;
    switches.InstallAIOnly = chosen.aiOnly;
    switches.UsePL3 = chosen.usePL3;
    switches.InstallBetas = chosen.beta;
    switches.KeepPackages = chosen.keepPackages;
    switches.GUIScale = scale;
    if (base::Status written = installerIni_.flush(); !written.ok())
        return written;
    if (changeMode && oldAIOnly && !chosen.aiOnly)
        SoundsWantedAgain_ = true;
    return {};
}

LibraryFolderCheck InstallOptions::checkLibrary(const std::string& picked) const {
    return CheckLibraryFolder(LibraryFolderFor(picked), state_.folders.Data,
                              engine::SystemFreeBytes);
}

bool InstallOptions::open(bool withSender) {
    // "XXX" is only the default for a missing key, so this asks whether DataFolder was ever
    // stored. Connect's own call, with withSender false, skips the question and goes straight to
    // the dialog.
    if (withSender && installerIni_.readString("General", "DataFolder", "XXX") == "XXX") {
        view_.ShowPrompt(PromptMode::Acknowledge, "SPECIFY OPTIONS",
                         "Please click [Connect] to select the installation options", "OK", "");
        return OptionsConfirmed_;
    }
    OptionsConfirmed_ = view_.openInstallOptions(withSender);
    return OptionsConfirmed_;
}

} // namespace pelorin::app
