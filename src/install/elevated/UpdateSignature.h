#pragma once

#include "base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

struct evp_pkey_st;
struct evp_md_ctx_st;

namespace pelorin::install {

// OpenSSL's key and digest context (EVP_PKEY, EVP_MD_CTX), declared here so
// that including this header does not need OpenSSL's.

// The manager archive of a self-update is installed with administrator
// rights, so it is taken only with the vendor's Ed25519 signature (RFC 8032)
// over UpdateSignedMessage: the version it is offered as and the SHA-256 of
// its exact bytes, so that an older signed archive cannot be served as a newer
// version. Both texts are base64 (RFC 4648, padded), so that any vendor tool
// can make them:
//  - the signature: the 64-byte signature, the text of the ".sig" file served
//    beside the archive;
//  - the public key: the raw 32-byte key.
// Blanks and line breaks in either text are ignored (tools that wrap base64
// lines included); anything else that is not canonical base64 is refused.

// The archive is read whole into memory before it is checked; an archive
// larger than this is refused before it is read.
inline constexpr std::uint64_t kMaxUpdateArchiveBytes = std::uint64_t{256} << 20;

// The whole archive at path (a regular file; links are followed), or why not:
// it cannot be opened or read, is not a regular file, or is larger than
// kMaxUpdateArchiveBytes (checked before reading, and again while reading, as
// the file may grow). The vendor's tools sign exactly what the manager would
// accept this way.
[[nodiscard]] base::Result<std::string> ReadUpdateArchive(const std::string& path);
// The same from a file already open for reading (read from its start, whatever
// its position); shownPath names it in messages.
[[nodiscard]] base::Result<std::string> ReadUpdateArchive(int fd, const std::string& shownPath);

// What the vendor signs for an archive offered as version:
// "PELORIN-MANAGER-UPDATE\n" + version + "\n" + the archive's SHA-256 as 64
// lower-case hex digits + "\n".
[[nodiscard]] std::string UpdateSignedMessage(std::string_view version, std::string_view archive);

// Success when publicKeyBase64 is a key a signature can be checked with: 32
// bytes in canonical base64 that encode a point of the curve canonically
// (y below the field prime) and not one of the eight points of small order
// (with those, a forged signature verifies for every message). Otherwise the
// one-line reason, "no update key is configured" for an empty text.
[[nodiscard]] base::Status CheckUpdatePublicKey(const std::string& publicKeyBase64);

// Success only when signatureBase64 is a valid signature by publicKeyBase64
// over UpdateSignedMessage(version, the whole file at archivePath). Otherwise
// the one-line reason: no key configured, a key refused by
// CheckUpdatePublicKey, a signature that is not base64, of the wrong length or
// not canonical (its S not below the group order), an archive that cannot be
// read or is too large, or a signature that does not match.
[[nodiscard]] base::Status VerifyUpdateSignature(const std::string& archivePath,
                                                 const std::string& version,
                                                 const std::string& signatureBase64,
                                                 const std::string& publicKeyBase64);

// Padded base64 (RFC 4648) of bytes, on one line: the form of the signature
// and the public key above.
[[nodiscard]] std::string EncodeBase64(std::string_view bytes);

// Deleters for std::unique_ptr of OpenSSL objects, and OpenSSL's view of a
// string's bytes; shared with the vendor's signing tool.
struct OpenSslKeyFree {
    void operator()(evp_pkey_st* key) const;
};
struct OpenSslDigestContextFree {
    void operator()(evp_md_ctx_st* ctx) const;
};
[[nodiscard]] inline const unsigned char* OpenSslBytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// OpenSSL's reason for its last failure on this thread; its error queue is
// left empty, so a later OpenSSL call does not pick up the leftovers.
[[nodiscard]] std::string OpenSslErrorReason();

} // namespace pelorin::install
