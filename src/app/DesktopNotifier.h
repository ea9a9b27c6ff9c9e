#pragma once

#include <string>

namespace pelorin::app {

// The desktop's way of telling a user who is looking at another window. The
// GUI implements it with the desktop's notification service; tests with a
// few lines. Main thread only.
class DesktopNotifier {
  public:
    virtual ~DesktopNotifier() = default;

    // One of the program's windows (the main window or a dialog of it) has
    // the keyboard focus: the user sees what the status line says.
    [[nodiscard]] virtual bool windowActive() const = 0;
    // A notification with a summary and a plain-text body. Where the desktop
    // has no notification service nothing happens; the call never waits for
    // an answer.
    virtual void notify(const std::string& summary, const std::string& body) = 0;
};

} // namespace pelorin::app
