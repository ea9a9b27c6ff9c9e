#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace pelorin::base {

// What a read of a descriptor to its end brought.
struct ReadAllResult {
    std::string bytes;     // what was read, up to the first byte past the cap
    int error = 0;         // the system's reason when a read failed; 0 otherwise
    bool tooLarge = false; // more than the cap came; reading stopped there

    [[nodiscard]] bool ok() const { return error == 0 && !tooLarge; }
};

// Reads fd from where it stands to its end, going on after interrupted reads.
// Stops with tooLarge as soon as more than maxBytes came, so outside input
// never grows without bound. sizeHint, when known, saves reallocations.
[[nodiscard]] ReadAllResult ReadAll(int fd, std::size_t maxBytes, std::size_t sizeHint = 0);

// The same from a position of the file (pread): leaves the descriptor's own
// position alone, for a descriptor that others read too.
[[nodiscard]] ReadAllResult ReadAllFrom(int fd, off_t offset, std::size_t maxBytes,
                                        std::size_t sizeHint = 0);

} // namespace pelorin::base
