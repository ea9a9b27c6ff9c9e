#pragma once

#include <string>

// Runs the system's opener ("open" on macOS, "xdg-open" elsewhere) with the
// text as its single argument, never through a shell. The result is ignored.
void OpenWithSystem(const std::string& text);
