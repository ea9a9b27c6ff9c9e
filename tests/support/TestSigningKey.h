#pragma once

#include <string>

struct evp_pkey_st;

// Base64 (standard alphabet, padded, one line) of some bytes.
std::string Base64(const std::string& bytes);

// An Ed25519 key pair of the test's own, as the vendor's tool makes one. Every
// OpenSSL call is checked: a failure throws instead of yielding a bad key.
class TestSigningKey final {
  public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    // The 32-byte public key in base64, as the manager's settings hold it.
    [[nodiscard]] std::string publicKeyBase64() const;
    // The 64-byte signature of the message in base64, without a line break.
    [[nodiscard]] std::string signatureBase64(const std::string& message) const;
    // The signature of a manager archive offered as version, as the vendor
    // makes it: over "PELORIN-MANAGER-UPDATE\n" + version + "\n" + the
    // archive's SHA-256 in lower-case hex + "\n" (built here on its own, not
    // by the manager's code).
    [[nodiscard]] std::string updateSignatureBase64(const std::string& version,
                                                    const std::string& archive) const;

  private:
    evp_pkey_st* key_ = nullptr;
};
