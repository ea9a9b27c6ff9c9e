#include "base/WriteAll.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace pelorin::base {

namespace {

// Hands bytes to write (the number written so far, the rest) until all are
// taken, going on after an interrupted or short write.
template <typename Write> bool WriteEvery(std::string_view bytes, Write write) {
    std::int64_t done = 0;
    while (!bytes.empty()) {
        const ssize_t n = write(done, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        done += n;
    }
    return true;
}

} // namespace

bool WriteAll(int fd, std::string_view bytes) {
    return WriteEvery(bytes, [fd](std::int64_t, std::string_view rest) {
        return ::write(fd, rest.data(), rest.size());
    });
}

bool WriteAt(int fd, std::string_view bytes, std::int64_t offset) {
    return WriteEvery(bytes, [fd, offset](std::int64_t done, std::string_view rest) {
        return ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(offset + done));
    });
}

} // namespace pelorin::base
