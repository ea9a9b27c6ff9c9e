#include "install/UpdateSignature.h"

#include "install/UniqueFd.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kPublicKeyBytes = 32;

std::string withoutBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            out += c;
    return out;
}

// The bytes of a padded base64 text, or nothing when the text is not the
// canonical encoding of some bytes. EVP_DecodeBlock alone would pass stray
// bits in the last group and counts padding as zero bytes; encoding the
// result again and comparing settles both.
std::optional<std::string> decodeBase64(const std::string& text) {
    if (text.size() % 4 != 0 || text.size() > INT_MAX / 2)
        return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        OpenSslBytes(text), static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size())
        return std::nullopt;
    if (text.ends_with("=="))
        bytes.resize(bytes.size() - 2);
    else if (text.ends_with("="))
        bytes.resize(bytes.size() - 1);
    if (EncodeBase64(bytes) != text)
        return std::nullopt;
    return bytes;
}

Result<std::unique_ptr<EVP_PKEY, OpenSslKeyFree>> parsePublicKey(const std::string& base64) {
    const std::string compact = withoutBlanks(base64);
    if (compact.empty())
        return Status::Error("no update key is configured");
    const std::optional<std::string> raw = decodeBase64(compact);
    if (!raw)
        return Status::Error("the update key is not a valid Ed25519 public key (not base64)");
    if (raw->size() != kPublicKeyBytes)
        return Status::Error("the update key is not a valid Ed25519 public key (" +
                             std::to_string(raw->size()) + " bytes instead of 32)");
    std::unique_ptr<EVP_PKEY, OpenSslKeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, OpenSslBytes(*raw), raw->size()));
    if (!key)
        return Status::Error("the update key is not a valid Ed25519 public key (" +
                             OpenSslErrorReason() + ")");
    return key;
}

Result<std::string> parseSignature(const std::string& base64) {
    const std::string compact = withoutBlanks(base64);
    if (compact.empty())
        return Status::Error("the signature file is missing or empty");
    std::optional<std::string> raw = decodeBase64(compact);
    if (!raw)
        return Status::Error("the signature is not valid base64");
    if (raw->size() != kSignatureBytes)
        return Status::Error("the signature is not an Ed25519 signature (" +
                             std::to_string(raw->size()) + " bytes instead of 64)");
    return std::move(*raw);
}

} // namespace

void OpenSslKeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

void OpenSslDigestContextFree::operator()(EVP_MD_CTX* ctx) const {
    EVP_MD_CTX_free(ctx);
}

std::string EncodeBase64(std::string_view bytes) {
    // EVP_EncodeBlock takes an int length: long input goes in pieces of whole
    // three-byte groups, which encode exactly as the whole would.
    constexpr std::size_t kPiece = std::size_t{3} << 20;
    std::string text;
    text.reserve(4 * ((bytes.size() + 2) / 3));
    std::string encoded(4 * ((std::min(bytes.size(), kPiece) + 2) / 3) + 1, '\0');
    for (std::size_t pos = 0; pos < bytes.size(); pos += kPiece) {
        const std::string_view piece = bytes.substr(pos, kPiece);
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                      OpenSslBytes(piece), static_cast<int>(piece.size()));
        text.append(encoded.data(), n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    return text;
}

Result<std::string> ReadUpdateArchive(const std::string& path) {
    // O_NONBLOCK: a FIFO at the path must not hang the check; it is refused
    // as not a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return Status::Error("cannot read the update archive " + path + ": " +
                             std::strerror(errno));
    return ReadUpdateArchive(fd.get(), path);
}

// Read from the one open descriptor, so the size checked is the size of what
// is read.
Result<std::string> ReadUpdateArchive(int fd, const std::string& shownPath) {
    auto failure = [&](const std::string& what) {
        return Status::Error("cannot read the update archive " + shownPath + ": " + what);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failure(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return failure("not a regular file");
    const auto tooLarge = Status::Error("the update archive " + shownPath + " is larger than " +
                                        std::to_string(kMaxUpdateArchiveBytes >> 20) + " MiB");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxUpdateArchiveBytes)
        return tooLarge;
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    // The file may grow while it is read: read on to its end, within the cap.
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() >= kMaxUpdateArchiveBytes + 1)
                return tooLarge;
            bytes.resize(std::min<std::size_t>(bytes.size() + 65536, kMaxUpdateArchiveBytes + 1));
        }
        const ssize_t n =
            ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure(std::strerror(errno));
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > kMaxUpdateArchiveBytes)
        return tooLarge;
    bytes.resize(filled);
    return bytes;
}

// OpenSSL's reason for the last failure, and an empty queue afterwards, so a
// later OpenSSL user on this thread does not pick up our leftovers.
std::string OpenSslErrorReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Status VerifyUpdateSignature(const std::string& archivePath, const std::string& signatureBase64,
                             const std::string& publicKeyBase64) {
    auto key = parsePublicKey(publicKeyBase64);
    if (!key.ok())
        return key.status();
    const Result<std::string> signature = parseSignature(signatureBase64);
    if (!signature.ok())
        return signature.status();
    const Result<std::string> archive = ReadUpdateArchive(archivePath);
    if (!archive.ok())
        return archive.status();

    std::unique_ptr<EVP_MD_CTX, OpenSslDigestContextFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally: no digest is named, and the message goes to
    // EVP_DigestVerify in one call (it has no streaming form).
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.value().get()) != 1)
        return Status::Error("cannot check the signature: " + OpenSslErrorReason());
    const int verdict =
        EVP_DigestVerify(ctx.get(), OpenSslBytes(signature.value()), signature.value().size(),
                         OpenSslBytes(archive.value()), archive.value().size());
    if (verdict == 1)
        return {};
    const std::string reason = OpenSslErrorReason();
    if (verdict == 0)
        return Status::Error("the signature does not match the archive");
    return Status::Error("cannot check the signature: " + reason);
}
