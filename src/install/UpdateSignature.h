#pragma once

#include "base/Result.h"

#include <cstdint>
#include <string>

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

// Success only when signatureBase64 is a valid signature by publicKeyBase64
// over the whole file at archivePath. Otherwise the one-line reason: no key
// configured, a key or signature that is not base64 or of the wrong length, an
// archive that cannot be read or is too large, or a signature that does not
// match.
[[nodiscard]] Status VerifyUpdateSignature(const std::string& archivePath,
                                           const std::string& signatureBase64,
                                           const std::string& publicKeyBase64);

// OpenSSL's reason for its last failure on this thread; its error queue is
// left empty, so a later OpenSSL call does not pick up the leftovers.
[[nodiscard]] std::string OpenSslErrorReason();
