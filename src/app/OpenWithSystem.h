#pragma once

#include <string>

namespace pelorin::app {

class MainView;

// Runs the system's opener ("open" on macOS, "xdg-open" elsewhere) with the
// text as its single argument, never through a shell. True when the opener
// ran and exited with status 0.
[[nodiscard]] bool OpenWithSystem(const std::string& text);

// Opens a web page in the user's browser. Where that is not possible (no
// opener on this machine, or it failed), an acknowledge prompt gives the user
// the address to open by hand: a link that does nothing tells them nothing.
void OpenWebPage(MainView& view, const std::string& address);

} // namespace pelorin::app
