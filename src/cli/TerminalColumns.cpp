#include "cli/TerminalColumns.h"

#include <sys/ioctl.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace pelorin::cli {

namespace {

// Wider than any screen: a value past it is no width.
constexpr std::size_t MaxColumns = 10000;

} // namespace

std::size_t TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        std::size_t value = 0;
        const char* end = columns + std::strlen(columns);
        const auto [at, error] = std::from_chars(columns, end, value);
        if (error == std::errc() && at == end && value > 0 && value <= MaxColumns)
            return value;
    }
    return 0;
}

} // namespace pelorin::cli
