#include "LocalCa.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace localca {
namespace {

// Makes an OpenSSL free function part of the type, so the pointers need no stored deleter.
template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("local CA: ") + what + " failed");
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context lets computed values find their source: "hash" reads cert's public key and "keyid"
// the issuer's key identifier. Both must be set before the call. X509_add_ext stores a copy, hence
// the free.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr newCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial encodes in at most 16 bytes, without a leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour ago, which tolerates clocks running slightly behind, for 365 days from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate names itself, and below it is signed with its own key.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (issuer == nullptr) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last, as the signature covers all fields set above. X509_sign returns the
    // signature's length, so success is any positive value.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

// Writes the certificate if there is one, otherwise the key, unencrypted.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    // A private key is readable by its owner only, from the moment it exists.
    ::unlink(path.c_str());
    // O_EXCL needs the unlink above, and a fresh file ensures that the mode given here applies.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, cert ? 0644 : 0600);
    check(fd >= 0, "opening PEM output");
    FILE* f = ::fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor is ours to close, and check would throw past it.
    if (f == nullptr)
        ::close(fd);
    check(f != nullptr, "opening PEM output");
    bool ok = cert ? PEM_write_X509(f, cert) == 1
                   : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose goes first so that it runs even after a failed write; it also flushes, so its result
    // counts.
    ok = (std::fclose(f) == 0) && ok;
    check(ok, "writing PEM output");
}

} // namespace

// The authority's key is never written and is gone on return, so no further certificates can be
// signed with it. The folder dir must exist.
Files create(const std::string& dir, const char* caName) {
    KeyPtr caKey = newKey();
    CertPtr ca = newCert(caKey.get(), caName, nullptr, nullptr);
    KeyPtr serverKey = newKey();
    CertPtr server = newCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get());

    Files files{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    writePem(files.caCert, ca.get(), nullptr);
    writePem(files.serverCert, server.get(), nullptr);
    writePem(files.serverKey, nullptr, serverKey.get());
    return files;
}

} // namespace localca
