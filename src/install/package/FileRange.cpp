/*
 * Moves a byte range between two open files through the caller's buffer; each turn advances both
 * offsets by what was really read, so a short read simply takes another turn.
 */
#include "install/package/FileRange.h"

#include "base/Files.h"
#include "base/WriteAll.h"
#include "engine/download/Sha256.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace pelorin::install {

base::Status CopyFileRange(int in, std::uint64_t from, int out, std::uint64_t to,
                           std::uint64_t size, std::vector<char>& buffer, const std::string& inPath,
                           const std::string& outPath, engine::Sha256* hash) {
    while (size > 0) {
        // With 600 bytes to copy and a 256-byte buffer, the pieces are 256, 256 and 88. The buffer
        // must not be empty, since a zero-length read returns 0 and counts as failed.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return base::ErrnoFailure("cannot read", inPath);
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
        if (!base::WriteAt(out, piece, static_cast<std::int64_t>(to)))
            return base::ErrnoFailure("cannot write", outPath);
        // Only bytes already written are hashed; finishing the digest is left to the caller.
        if (hash != nullptr)
            hash->update(piece);
        from += static_cast<std::uint64_t>(n);
        to += static_cast<std::uint64_t>(n);
        size -= static_cast<std::uint64_t>(n);
    }
    return {};
}

} // namespace pelorin::install
