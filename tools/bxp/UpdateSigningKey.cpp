#include "UpdateSigningKey.h"

#include "base/Files.h"
#include "base/WriteAll.h"
#include "install/elevated/UpdateSignature.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin::base;
using namespace pelorin::install;

namespace bxp {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslKeyFree>;

// Refuses every passphrase prompt: an encrypted key file fails to load
// instead of stopping a server or a script at a terminal question.
int noPassphrase(char*, int, int, void*) {
    return -1;
}

// Private key bytes must not linger in freed memory.
class SecretText final {
  public:
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    ~SecretText() { OPENSSL_cleanse(text_.data(), text_.size()); }
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {}
    SecretText& operator=(SecretText&&) = delete;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    std::string text_;
};

Result<std::string> rawPublicKey(EVP_PKEY* key) {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) !=
            1 ||
        length != raw.size())
        return Status::Error("cannot take the public key: " + OpenSslErrorReason());
    return raw;
}

Result<SecretText> pemOf(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return Status::Error("cannot encode the key: " + OpenSslErrorReason());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return SecretText(std::string(data, static_cast<std::size_t>(length)));
}

// Creates path with the bytes, mode 0600 from the start (the mode given to
// open is applied as the file is made; the umask can only take bits away).
// O_EXCL fails on anything at path, a link included, so nothing is
// overwritten and nothing is written through a link.
Status writeNewPrivateFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return Status::Error(path + " exists already; a key is never overwritten");
        return Status::Error("cannot create " + path + ": " + std::strerror(errno));
    }
    struct stat made {};
    ::fstat(fd, &made);
    int error = 0;
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return {};
    // Remove the half-written file, but only if it is still the one made above.
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
        ::unlink(path.c_str());
    return Status::Error("cannot write " + path + ": " + std::strerror(error));
}

} // namespace

struct UpdateSigningKey::Impl {
    KeyPtr key;
    std::string publicKey;
};

UpdateSigningKey::UpdateSigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UpdateSigningKey::~UpdateSigningKey() = default;
UpdateSigningKey::UpdateSigningKey(UpdateSigningKey&& other) noexcept = default;
UpdateSigningKey& UpdateSigningKey::operator=(UpdateSigningKey&& other) noexcept = default;

Result<UpdateSigningKey> UpdateSigningKey::create(const std::string& path) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        return Status::Error("cannot make an Ed25519 key: " + OpenSslErrorReason());
    auto impl = std::make_unique<Impl>();
    impl->key.reset(made);
    Result<std::string> raw = rawPublicKey(made);
    if (!raw.ok())
        return raw.status();
    impl->publicKey = EncodeBase64(raw.value());
    Result<SecretText> pem = pemOf(made);
    if (!pem.ok())
        return pem.status();
    if (Status written = writeNewPrivateFile(path, pem.value().text()); !written.ok())
        return written;
    return UpdateSigningKey(std::move(impl));
}

Result<UpdateSigningKey> UpdateSigningKey::load(const std::string& path) {
    Result<std::string> read = ReadWholeFile(path);
    if (!read.ok())
        return read.status();
    const SecretText pem(std::move(read).value());
    std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pem.text().data(), static_cast<int>(pem.text().size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (!key) {
        ERR_clear_error();
        return Status::Error(path + " holds no private key in unencrypted PEM form");
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return Status::Error(path + " holds a private key that is not an Ed25519 key");
    auto impl = std::make_unique<Impl>();
    Result<std::string> raw = rawPublicKey(key.get());
    if (!raw.ok())
        return raw.status();
    impl->publicKey = EncodeBase64(raw.value());
    impl->key = std::move(key);
    return UpdateSigningKey(std::move(impl));
}

const std::string& UpdateSigningKey::publicKeyBase64() const {
    return impl_->publicKey;
}

Result<std::string> UpdateSigningKey::sign(std::string_view message) const {
    // A context of its own per call: the key itself is only read, so threads
    // may sign with it at once.
    std::unique_ptr<EVP_MD_CTX, OpenSslDigestContextFree> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 names no digest and signs the whole message in one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       OpenSslBytes(message), message.size()) != 1 ||
        length != signature.size())
        return Status::Error("cannot sign: " + OpenSslErrorReason());
    return EncodeBase64(signature);
}

Status signArchive(const UpdateSigningKey& key, const std::string& archivePath,
                   const std::string& version) {
    Result<std::string> archive = ReadUpdateArchive(archivePath);
    if (!archive.ok())
        return archive.status();
    Result<std::string> signature = key.sign(UpdateSignedMessage(version, archive.value()));
    if (!signature.ok())
        return signature.status();
    return WriteFileAtomic(archivePath + ".sig", signature.value() + "\n");
}

} // namespace bxp
