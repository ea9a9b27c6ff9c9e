#pragma once

#include <string>

namespace pelorin::app {
class LibraryMove;
}

namespace pelorin::cli {

class ProgressPrinter;

// --library DIR: moves the library to the folder DIR stands for, with a
// progress line; Ctrl-C cancels and keeps the library where it was. The
// exit status (ExitOk, ExitFailed, ExitRefused for a folder that will not
// do).
[[nodiscard]] int MoveLibrary(app::LibraryMove& move, const std::string& picked,
                              ProgressPrinter& printer);

} // namespace pelorin::cli
