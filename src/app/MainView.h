#pragma once

#include "model/Fwd.h"
#include "server/Fwd.h"

#include <optional>
#include <string>

namespace pelorin::app {

struct ControlStates;

// Modes of ShowPrompt.
enum class PromptMode {
    Acknowledge = 0,  // one centred button
    Confirmation = 1, // two buttons; result 1 = first, 2 = second
};

// What the core needs from the main window. The GUI implements it with
// widgets; tests implement it in a few lines. Everything here is called on
// the main thread only.
class MainView {
  public:
    virtual ~MainView() = default;

    virtual void showStatus(const std::string& text) = 0;
    // A status line that says a step failed (the run's tick); on the window
    // it is a status line like any other, a text view prints it once.
    virtual void showStatusError(const std::string& text) { showStatus(text); }
    virtual void showCustomer(const std::string& text) = 0;
    // Blocks until the user answers; 1 for the first button or Enter, 2 for
    // the second button or Escape.
    virtual int ShowPrompt(PromptMode mode, const std::string& header, const std::string& text,
                           const std::string& first, const std::string& second) = 0;
    virtual void SetBusyCursor(bool on) = 0;
    // Stops the program without the close sequence. The caller returns at
    // once afterwards; the GUI leaves its event loop.
    virtual void endProgram() = 0;

    // The customer key box as it stands (the box keeps itself trimmed).
    virtual std::string keyText() = 0;
    // Shows the install options dialog; true when the user confirmed it.
    virtual bool openInstallOptions(bool changeMode) = 0;

    // Connect: the home picture and hint line give way to the product rows.
    virtual void prepareForConnect() = 0;
    virtual void removeProductRows() = 0;
    virtual void addProductRow(int index, const server::RowModel& row) = 0;
    virtual void setRowStyle(int index, model::RowStyle style) = 0;
    // Selects a selector item without reporting it back as a user's change.
    virtual void selectRowItem(int index, int item) = 0;
    // The enabled and visible state of every control, as the program's
    // phase draws it; sent whenever it may have changed.
    virtual void showControls(const ControlStates& controls) = 0;
    // A cancelled first Connect: the home picture and hint line come back.
    virtual void restoreHome() {}

    // Closes the window the normal way (the close sequence runs), which ends
    // the program. The caller returns at once afterwards.
    virtual void closeWindow() = 0;
    // The announcement banner over the home picture; hidden when empty.
    virtual void showBanner(const std::optional<std::string>& text) = 0;
    // The home picture from a JPEG file (a file that does not load is ignored).
    virtual void showHomePicture(const std::string& path) = 0;
    // A web page the program wants the user to see (the release notes after
    // a first installation). The window opens it in the browser (OpenWebPage);
    // a view without a browser shows the address.
    virtual void openWebPage(const std::string& address);
};

// An acknowledge prompt with an "OK" button, then the end of the program.
inline void EndWithPrompt(MainView& view, const std::string& header, const std::string& text) {
    view.ShowPrompt(PromptMode::Acknowledge, header, text, "OK", "");
    view.endProgram();
}

} // namespace pelorin::app
