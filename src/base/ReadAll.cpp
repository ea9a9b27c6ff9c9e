/*
 * Reads a descriptor in chunks of up to 64 KiB until its end, an error or the cap. Both entry
 * points share one loop: without an offset, read() advances the descriptor's position; with one,
 * pread() gets the offset plus the bytes gathered so far.
 */
#include "base/ReadAll.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unistd.h>

namespace pelorin::base {

namespace {

// The one loop: from the current position, or by position from `from`.
ReadAllResult ReadToEnd(int fd, std::optional<off_t> from, std::size_t maxBytes,
                        std::size_t sizeHint) {
    ReadAllResult result;
    // The hint is capped, so an overlarge one cannot reserve more than maxBytes.
    result.bytes.reserve(std::min(sizeHint, maxBytes));
    char buffer[65536];
    for (;;) {
        // One byte past the cap at most, enough to tell "too large".
        const std::size_t room = maxBytes - result.bytes.size();
        // With a cap of 10 and 10 bytes gathered, room is 0 and want is 1: end of file then means
        // an exact fit, one more byte means too large.
        const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t n =
            from ? ::pread(fd, buffer, want, *from + static_cast<off_t>(result.bytes.size()))
                 : ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Bytes gathered before the failure stay in the result.
            result.error = errno;
            return result;
        }
        if (n == 0)
            return result;
        if (static_cast<std::size_t>(n) > room) {
            result.tooLarge = true;
            return result;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

ReadAllResult ReadAll(int fd, std::size_t maxBytes, std::size_t sizeHint) {
    return ReadToEnd(fd, std::nullopt, maxBytes, sizeHint);
}

ReadAllResult ReadAllFrom(int fd, off_t offset, std::size_t maxBytes, std::size_t sizeHint) {
    return ReadToEnd(fd, offset, maxBytes, sizeHint);
}

} // namespace pelorin::base
