#pragma once

#include "base/Result.h"

#include <memory>
#include <string>
#include <string_view>

namespace bxp {

// The vendor's Ed25519 key that signs manager archives for the self-update;
// the manager checks them with VerifyUpdateSignature (install/elevated/UpdateSignature.h).
// On disk it is an unencrypted PEM file in PKCS#8 form ("BEGIN PRIVATE KEY"),
// the form `openssl genpkey -algorithm ed25519` writes too, so keys made by
// either tool serve both.
class UpdateSigningKey final {
  public:
    // Makes a new key and writes it to path, readable and writable by its
    // owner only from the moment the file exists. Refuses a path where
    // anything exists already, a dangling link included: a key is never
    // overwritten, and never written through a link.
    [[nodiscard]] static pelorin::base::Result<UpdateSigningKey> create(const std::string& path);
    // Reads a key written by create (or by OpenSSL); refuses keys of other
    // kinds and encrypted files (no passphrase is ever asked for).
    [[nodiscard]] static pelorin::base::Result<UpdateSigningKey> load(const std::string& path);

    ~UpdateSigningKey();
    UpdateSigningKey(UpdateSigningKey&& other) noexcept;
    UpdateSigningKey& operator=(UpdateSigningKey&& other) noexcept;
    UpdateSigningKey(const UpdateSigningKey&) = delete;
    UpdateSigningKey& operator=(const UpdateSigningKey&) = delete;

    // Base64 of the raw 32-byte public key: the manager's ManagerUpdatePublicKey.
    [[nodiscard]] const std::string& publicKeyBase64() const;
    // Base64 of the 64-byte signature over message: the text of a ".sig" file.
    // Safe to call from several threads at once.
    [[nodiscard]] pelorin::base::Result<std::string> sign(std::string_view message) const;

  private:
    struct Impl;
    explicit UpdateSigningKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Signs the file at archivePath as the given version (UpdateSignedMessage)
// and writes archivePath + ".sig" (the signature and a line break) by an
// atomic rename. Archives the manager would refuse as too large
// (kMaxUpdateArchiveBytes) are refused here too.
[[nodiscard]] pelorin::base::Status signArchive(const UpdateSigningKey& key,
                                                const std::string& archivePath,
                                                const std::string& version);

} // namespace bxp
