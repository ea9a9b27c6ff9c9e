#pragma once

#include "base/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pelorin::engine {

// SHA-256 (FIPS 180-4) of bytes that arrive in pieces, through OpenSSL's EVP
// interface; the only file that knows OpenSSL's digest calls.
class Sha256 final {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts again, as if nothing had been added.
    void reset();
    void update(std::string_view bytes);
    // Adds an open file's bytes from offset from up to offset to or the
    // file's end, whichever comes first, read in blocks with pread (the
    // descriptor's own position stays). How many were added; -1 (errno set)
    // when a read failed, and the digest then holds an unknown part of them.
    [[nodiscard]] std::int64_t updateFromFile(int fd, std::int64_t from, std::int64_t to);
    // The digest of everything added since the last reset, as 64 lower-case
    // hex digits; the hash starts again afterwards. Empty when OpenSSL failed.
    [[nodiscard]] std::string finishHex();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest of a whole regular file, read once in blocks (memory stays flat).
[[nodiscard]] base::Result<std::string> Sha256OfFile(const std::string& path);

// The digest of every byte an open file holds, from the start to its end as
// it lies on the disk now (whoever wrote them), and how many there were.
struct FileDigest {
    std::string sha256;
    std::int64_t bytes = 0;
};
// path only names the file in a failure.
[[nodiscard]] base::Result<FileDigest> Sha256OfOpenFile(int fd, const std::string& path);

// Exactly 64 hex digits, in either letter case: the form a digest is written in.
[[nodiscard]] bool IsSha256Hex(std::string_view text);

} // namespace pelorin::engine
