#include "install/elevated/UpdateSignature.h"

#include "base/ReadAll.h"
#include "base/UniqueFd.h"
#include "engine/download/Sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::install {

namespace {

constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kPublicKeyBytes = 32;

using KeyBytes = std::array<unsigned char, kPublicKeyBytes>;

// The encodings of the eight points of small order (the identity, the point
// of order 2, two of order 4, four of order 8), and the two encodings of x = 0
// with the sign bit set, which name the identity and the point of order 2
// again. With such a key A, k·A takes at most eight values whatever the
// message, so S = 0 and R = -k·A is a forgery guessed without the private key;
// under the identity, "01 00..00 || 00..00" verifies every message. Computed
// on the curve and checked against libsodium's list.
constexpr std::array<KeyBytes, 10> kSmallOrderKeys{{
    {0x00},
    {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
    {0x01},
    {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
}};

// The field prime p = 2^255 - 19 and the group order
// L = 2^252 + 27742317777372353535851937790883648493, little-endian as the
// encodings hold them.
constexpr KeyBytes kFieldPrime{0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr KeyBytes kGroupOrder{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// a < b for 32-byte little-endian numbers.
bool lessThan(const KeyBytes& a, const KeyBytes& b) {
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

KeyBytes keyBytesOf(std::string_view raw) {
    KeyBytes bytes{};
    std::copy_n(raw.begin(), bytes.size(), bytes.begin());
    return bytes;
}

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

base::Result<std::unique_ptr<EVP_PKEY, OpenSslKeyFree>> parsePublicKey(const std::string& base64) {
    const std::string compact = withoutBlanks(base64);
    if (compact.empty())
        return base::Status::Error("no update key is configured");
    const std::optional<std::string> raw = decodeBase64(compact);
    if (!raw)
        return base::Status::Error("the update key is not a valid Ed25519 public key (not base64)");
    if (raw->size() != kPublicKeyBytes)
        return base::Status::Error("the update key is not a valid Ed25519 public key (" +
                                   std::to_string(raw->size()) + " bytes instead of 32)");
    KeyBytes y = keyBytesOf(*raw);
    y.back() &= 0x7f; // the sign of x
    if (!lessThan(y, kFieldPrime))
        return base::Status::Error(
            "the update key is not a valid Ed25519 public key (not a canonical encoding)");
    if (std::find(kSmallOrderKeys.begin(), kSmallOrderKeys.end(), keyBytesOf(*raw)) !=
        kSmallOrderKeys.end())
        return base::Status::Error(
            "the update key is not a valid Ed25519 public key (a point of small order)");
    std::unique_ptr<EVP_PKEY, OpenSslKeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, OpenSslBytes(*raw), raw->size()));
    if (!key)
        return base::Status::Error("the update key is not a valid Ed25519 public key (" +
                                   OpenSslErrorReason() + ")");
    return key;
}

base::Result<std::string> parseSignature(const std::string& base64) {
    const std::string compact = withoutBlanks(base64);
    if (compact.empty())
        return base::Status::Error("the signature file is missing or empty");
    std::optional<std::string> raw = decodeBase64(compact);
    if (!raw)
        return base::Status::Error("the signature is not valid base64");
    if (raw->size() != kSignatureBytes)
        return base::Status::Error("the signature is not an Ed25519 signature (" +
                                   std::to_string(raw->size()) + " bytes instead of 64)");
    // Its second half S must be below the group order: S + L would verify
    // too, so the same signature would have several encodings.
    if (!lessThan(keyBytesOf(std::string_view(*raw).substr(32)), kGroupOrder))
        return base::Status::Error(
            "the signature is not an Ed25519 signature (S is not canonical)");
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

base::Result<std::string> ReadUpdateArchive(const std::string& path) {
    // O_NONBLOCK: a FIFO at the path must not hang the check; it is refused
    // as not a regular file.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return base::Status::Error("cannot read the update archive " + path + ": " +
                                   std::strerror(errno));
    return ReadUpdateArchive(fd.get(), path);
}

// Read from the one open descriptor, so the size checked is the size of what
// is read.
base::Result<std::string> ReadUpdateArchive(int fd, const std::string& shownPath) {
    auto failure = [&](const std::string& what) {
        return base::Status::Error("cannot read the update archive " + shownPath + ": " + what);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failure(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return failure("not a regular file");
    const auto tooLarge =
        base::Status::Error("the update archive " + shownPath + " is larger than " +
                            std::to_string(kMaxUpdateArchiveBytes >> 20) + " MiB");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxUpdateArchiveBytes)
        return tooLarge;
    // The file may grow while it is read: read on to its end, within the cap.
    // By position, as the descriptor may be shared with other readers.
    base::ReadAllResult read =
        base::ReadAllFrom(fd, 0, kMaxUpdateArchiveBytes, static_cast<std::size_t>(info.st_size));
    if (read.error != 0)
        return failure(std::strerror(read.error));
    if (read.tooLarge)
        return tooLarge;
    return std::move(read.bytes);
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

std::string UpdateSignedMessage(std::string_view version, std::string_view archive) {
    engine::Sha256 digest;
    digest.update(archive);
    return "PELORIN-MANAGER-UPDATE\n" + std::string(version) + "\n" + digest.finishHex() + "\n";
}

base::Status CheckUpdatePublicKey(const std::string& publicKeyBase64) {
    return parsePublicKey(publicKeyBase64).status();
}

base::Status VerifyUpdateSignature(const std::string& archivePath, const std::string& version,
                                   const std::string& signatureBase64,
                                   const std::string& publicKeyBase64) {
    auto key = parsePublicKey(publicKeyBase64);
    if (!key.ok())
        return key.status();
    const base::Result<std::string> signature = parseSignature(signatureBase64);
    if (!signature.ok())
        return signature.status();
    const base::Result<std::string> archive = ReadUpdateArchive(archivePath);
    if (!archive.ok())
        return archive.status();

    const std::string message = UpdateSignedMessage(version, archive.value());

    std::unique_ptr<EVP_MD_CTX, OpenSslDigestContextFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally: no digest is named, and the message goes to
    // EVP_DigestVerify in one call (it has no streaming form).
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.value().get()) != 1)
        return base::Status::Error("cannot check the signature: " + OpenSslErrorReason());
    const int verdict =
        EVP_DigestVerify(ctx.get(), OpenSslBytes(signature.value()), signature.value().size(),
                         OpenSslBytes(message), message.size());
    if (verdict == 1)
        return {};
    const std::string reason = OpenSslErrorReason();
    if (verdict == 0)
        return base::Status::Error("the signature does not match the archive");
    return base::Status::Error("cannot check the signature: " + reason);
}

} // namespace pelorin::install
