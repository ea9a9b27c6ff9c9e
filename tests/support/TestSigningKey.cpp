/*
 * Creates a throwaway Ed25519 key pair and signs with it, handing out keys and signatures as
 * base64 text. An update signature is built in steps: hash the archive, put the hex digest into a
 * fixed text with the version, then sign that text like any other message.
 */
#include "TestSigningKey.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

std::string Base64(const std::string& bytes) {
    // Every 3 bytes started take 4 characters, plus one for the terminating null that
    // EVP_EncodeBlock writes: 32 bytes need 44 + 1. The returned count leaves out the null, so the
    // resize below cuts it off.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    if (n < 0)
        throw std::runtime_error("base64 encoding failed");
    text.resize(static_cast<std::size_t>(n));
    return text;
}

TestSigningKey::TestSigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    // Key generation allocates key_, which this object then owns and frees in its destructor;
    // copying is deleted so that it is freed once.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key_) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
}

TestSigningKey::~TestSigningKey() {
    EVP_PKEY_free(key_);
}

std::string TestSigningKey::publicKeyBase64() const {
    std::string raw(32, '\0');
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &length) !=
        1)
        throw std::runtime_error("no raw public key");
    raw.resize(length);
    return Base64(raw);
}

std::string TestSigningKey::updateSignatureBase64(const std::string& version,
                                                  const std::string& archive) const {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(archive.data()), archive.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        // High half first, then low: 0xAF gives "af". Lower case matters, because the digits
        // themselves are part of the signed text.
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    // The signature covers these exact bytes, including the last line break, so any change here
    // makes a different signature.
    return signatureBase64("PELORIN-MANAGER-UPDATE\n" + version + "\n" + hex + "\n");
}

std::string TestSigningKey::signatureBase64(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes internally, so the digest argument must be null and the message is signed in
    // one call instead of in updates.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("signing failed");
    signature.resize(length);
    return Base64(signature);
}
