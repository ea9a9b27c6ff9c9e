#pragma once

namespace pelorin::model {

// Process-wide switches loaded from the settings files at start-up and
// changed by the install options dialog.
struct Switches {
    bool InstallVST64 = false;
    bool InstallVST32 = false;
    bool InstallAAX = false; // the AAX folder existed at start-up
    bool InstallAIOnly = false;
    bool UsePL3 = false;
    bool InstallBetas = false;
    bool CreateOffline = false; // packaging mode
    bool KeepPackages = true;   // the cache keeps a package file once it is installed
    int GUIScale = 5;           // interface scale index, 5 = 130%
};

// The interface scale index, 0 (80%) to 12 (200%); anything else is brought
// into that range (an older options dialog could store -1).
[[nodiscard]] constexpr int ClampGUIScale(int index) {
    return index < 0 ? 0 : (index > 12 ? 12 : index);
}

} // namespace pelorin::model
