#pragma once

#include <cstddef>

namespace pelorin::cli {

// The width of the terminal on fd in columns: what the terminal says
// (TIOCGWINSZ), else the environment's COLUMNS, else 0 (not known).
[[nodiscard]] std::size_t TerminalColumns(int fd);

} // namespace pelorin::cli
