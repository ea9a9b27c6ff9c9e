#include "app/InstallOptions.h"

#include "app/Manager.h"

#include <stdexcept>

InstallOptionsForm LoadInstallOptions(const Manager& m) {
    InstallOptionsForm form;
    form.usePL3 = m.InstallerIni->readBool("General", "UsePL3", false);
    form.beta = m.InstallerIni->readBool("General", "InstallBetas", false);
    if (m.folders.PreviousVersionData.empty()) {
        form.usePL3 = false;
        form.usePL3Enabled = false;
    }
    form.aiOnly = m.InstallerIni->readBool("General", "InstallAIOnly", false);
    form.scaleIndex = m.switches.GUIScale;
    return form;
}

void ApplyInstallOptions(Manager& m, const InstallOptionsForm& chosen, bool changeMode,
                         bool oldAIOnly) {
    m.SoundsWantedAgain = false;
    const bool usePL3 = chosen.usePL3 && chosen.usePL3Enabled;
    m.InstallerIni->writeBool("General", "UsePL3", chosen.usePL3);
    m.InstallerIni->writeBool("General", "InstallAIOnly", chosen.aiOnly);
    m.InstallerIni->writeBool("General", "InstallBetas", chosen.beta);
    m.InstallerIni->writeString("General", "DataFolder", m.folders.Data);
    m.switches.InstallAIOnly = chosen.aiOnly;
    m.switches.UsePL3 = chosen.usePL3;
    m.switches.InstallBetas = chosen.beta;

    std::string error;
    {
        IniFile product(m.folders.ProductIniPath());
        product.writeString("General", "SoundFolder",
                            usePL3 ? m.folders.PreviousVersionData : m.folders.Data + "/data");
        product.writeInteger("General", "GUIScale", chosen.scaleIndex);
        m.switches.GUIScale = chosen.scaleIndex;
        if (!product.flush(&error))
            throw std::runtime_error(error);
    }
    if (!m.InstallerIni->flush(&error))
        throw std::runtime_error(error);
    if (changeMode && oldAIOnly && !chosen.aiOnly)
        m.SoundsWantedAgain = true;
}

void Manager::bOptionsClick(bool withSender) {
    if (withSender && InstallerIni->readString("General", "DataFolder", "XXX") == "XXX") {
        view.ShowPrompt(pmAcknowledge, "SPECIFY OPTIONS",
                        "Please click [Connect] to select the installation options", "OK", "");
        return;
    }
    OptionsConfirmed = view.openInstallOptions(withSender);
}
