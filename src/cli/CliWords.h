#pragma once

#include <string>

namespace pelorin::cli {

// The manager's texts speak of the window's buttons; on the command line the
// same advice names the command to run. Every phrase the program's texts
// use for a button is rewritten; the rest stays as it is.
[[nodiscard]] std::string CliWords(std::string text);

} // namespace pelorin::cli
