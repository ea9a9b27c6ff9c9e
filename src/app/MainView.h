#pragma once

#include <string>

// Prompt modes of ShowPrompt.
constexpr int pmAcknowledge = 0; // one centred button
constexpr int pmConfirmation = 1; // two buttons; result 1 = first, 2 = second

// What the core needs from the main window. The GUI implements it with
// widgets; tests implement it in a few lines. Everything here is called on
// the main thread only.
class MainView {
public:
    virtual ~MainView() = default;

    virtual void showStatus(const std::string& text) = 0;
    virtual void showCustomer(const std::string& text) = 0;
    // Blocks until the user answers; 1 for the first button or Enter, 2 for
    // the second button or Escape.
    virtual int ShowPrompt(int mode, const std::string& header, const std::string& text,
                           const std::string& first, const std::string& second) = 0;
    virtual void SetBusyCursor(bool on) = 0;
    // Stops the program without the close sequence. The caller returns at
    // once afterwards; the GUI leaves its event loop.
    virtual void endProgram() = 0;
};
