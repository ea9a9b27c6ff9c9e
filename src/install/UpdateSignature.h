#pragma once

#include "base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

// OpenSSL's key and digest context (EVP_PKEY, EVP_MD_CTX), declared here so
// that including this header does not need OpenSSL's.
struct evp_pkey_st;
struct evp_md_ctx_st;

// The manager archive of a self-update is installed with administrator
// rights, so it is taken only with the vendor's Ed25519 signature (RFC 8032)
// over its exact bytes. Both texts are base64 (RFC 4648, padded), so that any
// vendor tool can make them:
//  - the signature: the 64-byte signature, the text of the ".sig" file served
//    beside the archive;
//  - the public key: the raw 32-byte key.
// Blanks and line breaks in either text are ignored (tools that wrap base64
// lines included); anything else that is not canonical base64 is refused.

// Ed25519 signs a message in one pass, so the archive is read whole into
// memory; an archive larger than this is refused before it is read.
inline constexpr std::uint64_t kMaxUpdateArchiveBytes = std::uint64_t{256} << 20;

// The whole archive at path (a regular file; links are followed), or why not:
// it cannot be opened or read, is not a regular file, or is larger than
// kMaxUpdateArchiveBytes (checked before reading, and again while reading, as
// the file may grow). The vendor's tools sign exactly what the manager would
// accept this way.
[[nodiscard]] Result<std::string> ReadUpdateArchive(const std::string& path);
// The same from a file already open for reading (read from its start, whatever
// its position); shownPath names it in messages.
[[nodiscard]] Result<std::string> ReadUpdateArchive(int fd, const std::string& shownPath);

// Success only when signatureBase64 is a valid signature by publicKeyBase64
// over the whole file at archivePath. Otherwise the one-line reason: no key
// configured, a key or signature that is not base64 or of the wrong length, an
// archive that cannot be read or is too large, or a signature that does not
// match.
[[nodiscard]] Status VerifyUpdateSignature(const std::string& archivePath,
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
