#pragma once

class Manager;

// The choices of the Installation Options dialog, as shown and as confirmed.
struct InstallOptionsForm {
    bool usePL3 = false;
    bool usePL3Enabled = true; // off when there is no previous generation's data
    bool aiOnly = false;
    bool beta = false;
    int scaleIndex = 5; // 0..12: 80% .. 200%
};

// What the dialog shows when it opens.
[[nodiscard]] InstallOptionsForm LoadInstallOptions(const Manager& manager);

// Stores confirmed choices in installer.ini and pelorin4.ini and in the
// switches. Sets SoundsWantedAgain when a change turned AI-only off. Throws
// std::runtime_error when a settings file cannot be written.
void ApplyInstallOptions(Manager& manager, const InstallOptionsForm& chosen, bool changeMode,
                         bool oldAIOnly);
