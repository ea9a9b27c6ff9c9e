/*
 * Computes SHA-256 digests through OpenSSL's EVP calls, from blocks in memory or from a descriptor
 * read with pread. A failed EVP call sets a flag that turns later updates into no-ops and makes
 * finishHex() return an empty text, so a caller needs to check only at the end. Sha256OfFile opens
 * and checks a path, then hands the descriptor to Sha256OfOpenFile, which turns a read error or an
 * empty digest into a failure.
 */
#include "engine/download/Sha256.h"

#include "base/UniqueFd.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::engine {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Once a call failed the digest can only be wrong: finishHex() says so
    // with an empty text instead.
    bool broken = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    reset();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(impl_->ctx);
}

// Clears an earlier failure too, unless there is no context: broken then stays true and keeps the
// null pointer from the later digest calls.
void Sha256::reset() {
    impl_->broken = !impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1;
}

void Sha256::update(std::string_view bytes) {
    if (!impl_->broken && !bytes.empty() &&
        EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1)
        impl_->broken = true;
}

std::int64_t Sha256::updateFromFile(int fd, std::int64_t from, std::int64_t to) {
    // Blocks of 64 KiB: with full reads, 150000 bytes arrive as 65536, 65536 and 18928.
    std::string block(std::size_t{1} << 16, '\0');
    std::int64_t at = from;
    while (at < to) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(to - at, block.size()));
        const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(at));
        // Nothing was read, so the same offset is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        // Moves on by what was read, not by what was asked, so a short read leaves no gap.
        at += n;
    }
    return at - from;
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = !impl_->broken && EVP_DigestFinal_ex(impl_->ctx, digest, &length) == 1;
    // Finalizing uses the context up, so it is set up again here; this also clears broken, which
    // is why done is taken first.
    reset();
    if (!done)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF gives "af".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}

base::Result<std::string> Sha256OfFile(const std::string& path) {
    // O_NONBLOCK: a FIFO planted at the name is refused, never waited on.
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return base::Status::Error("cannot read " + path + ": " + std::strerror(errno));
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the one that is read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return base::Status::Error("cannot read " + path + ": not a regular file");
    base::Result<FileDigest> digest = Sha256OfOpenFile(fd.get(), path);
    if (!digest.ok())
        return digest.failure();
    return std::move(digest.value().sha256);
}

base::Result<FileDigest> Sha256OfOpenFile(int fd, const std::string& path) {
    Sha256 hash;
    FileDigest digest;
    // The end is out of reach, so reading stops where pread returns 0.
    digest.bytes = hash.updateFromFile(fd, 0, std::numeric_limits<std::int64_t>::max());
    if (digest.bytes < 0)
        return base::Status::Error("cannot read " + path + ": " + std::strerror(errno));
    digest.sha256 = hash.finishHex();
    if (digest.sha256.empty())
        return base::Status::Error("cannot compute the SHA-256 of " + path);
    return digest;
}

bool IsSha256Hex(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace pelorin::engine
