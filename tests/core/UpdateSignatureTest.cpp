#include "install/UpdateSignature.h"

#include "TempDir.h"
#include "TestSigningKey.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// An archive signed by the vendor's key, as the manager receives it; each
// case changes one of the three inputs.
struct Inputs {
    std::string archivePath;
    std::string signature;
    std::string publicKey;
};

struct SignatureCase {
    const char* name;
    std::function<void(Inputs&, const TempDir&)> change;
    const char* expectedError; // empty: the signature is accepted
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateSignatureTest : public testing::TestWithParam<SignatureCase> {};

// Some bytes of every value, so that a flipped byte anywhere is a real change.
std::string archiveBytes() {
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 % 251);
    return "PK\x03\x04" + bytes;
}

TEST_P(UpdateSignatureTest, AcceptsOnlyTheVendorsSignatureOverTheExactArchive) {
    const SignatureCase& c = GetParam();
    TempDir dir;
    const TestSigningKey vendor;
    const std::string archive = archiveBytes();
    writeFile(dir.file("pl4_man.zip"), archive);
    Inputs in{dir.file("pl4_man.zip"), vendor.signatureBase64(archive) + "\n",
              vendor.publicKeyBase64()};
    c.change(in, dir);

    const Status result = VerifyUpdateSignature(in.archivePath, in.signature, in.publicKey);

    if (std::string(c.expectedError).empty()) {
        EXPECT_TRUE(result.ok()) << result.message();
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.message().find(c.expectedError), std::string::npos) << result.message();
        EXPECT_EQ(result.message().find('\n'), std::string::npos) << "one line";
    }
}

void keep(Inputs&, const TempDir&) {}

// The signature bytes with a change, encoded again.
std::string signatureOf(const std::string& base64Text) {
    std::string raw(base64Text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(base64Text.data()),
                            static_cast<int>(base64Text.size()));
    raw.resize(static_cast<std::size_t>(n));
    return raw;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSignatureTest,
    testing::Values(
        SignatureCase{"Good", keep, ""},
        SignatureCase{"GoodWithBlanksAndLineBreaksAround",
                      [](Inputs& in, const TempDir&) {
                          in.signature = " \r\n" + in.signature + "\r\n\t";
                          in.publicKey = "\n" + in.publicKey + " \n";
                      },
                      ""},
        SignatureCase{"GoodWrappedOverLines",
                      [](Inputs& in, const TempDir&) {
                          in.signature =
                              in.signature.substr(0, 64) + "\n" + in.signature.substr(64);
                      },
                      ""},
        SignatureCase{"OneArchiveByteChanged",
                      [](Inputs& in, const TempDir& dir) {
                          std::string bytes = archiveBytes();
                          bytes[bytes.size() / 2] ^= 0x01;
                          writeFile(in.archivePath, bytes);
                      },
                      "the signature does not match the archive"},
        SignatureCase{
            "ArchiveWithOneMoreByte",
            [](Inputs& in, const TempDir& dir) { writeFile(in.archivePath, archiveBytes() + "x"); },
            "the signature does not match the archive"},
        SignatureCase{"OneSignatureByteChanged",
                      [](Inputs& in, const TempDir&) {
                          std::string raw = signatureOf(in.signature.substr(0, 88));
                          raw.resize(64);
                          raw[10] ^= 0x40;
                          in.signature = Base64(raw);
                      },
                      "the signature does not match the archive"},
        SignatureCase{"SignedByAnotherKey",
                      [](Inputs& in, const TempDir&) {
                          in.signature = TestSigningKey().signatureBase64(archiveBytes());
                      },
                      "the signature does not match the archive"},
        SignatureCase{
            "AnotherKeyConfigured",
            [](Inputs& in, const TempDir&) { in.publicKey = TestSigningKey().publicKeyBase64(); },
            "the signature does not match the archive"},
        SignatureCase{"EmptySignature", [](Inputs& in, const TempDir&) { in.signature = ""; },
                      "the signature file is missing or empty"},
        SignatureCase{"SignatureOfBlanksOnly",
                      [](Inputs& in, const TempDir&) { in.signature = " \n\n"; },
                      "the signature file is missing or empty"},
        SignatureCase{"GarbledSignature",
                      [](Inputs& in, const TempDir&) { in.signature[20] = '*'; },
                      "the signature is not valid base64"},
        SignatureCase{"SignatureWithoutItsPadding",
                      [](Inputs& in, const TempDir&) { in.signature = in.signature.substr(0, 86); },
                      "the signature is not valid base64"},
        SignatureCase{"SignatureWithStrayBitsInTheLastGroup",
                      [](Inputs& in, const TempDir&) {
                          // The last character before "==" carries four unused
                          // bits; setting one still decodes to the same bytes.
                          const std::string alphabet =
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                          char& last = in.signature[85];
                          last = alphabet[alphabet.find(last) | 1];
                      },
                      "the signature is not valid base64"},
        SignatureCase{"ServerErrorTextInsteadOfASignature",
                      [](Inputs& in, const TempDir&) { in.signature = "ERROR: HTTP 404"; },
                      "the signature is not valid base64"},
        SignatureCase{"SignatureOneByteShort",
                      [](Inputs& in, const TempDir&) {
                          in.signature =
                              Base64(signatureOf(in.signature.substr(0, 88)).substr(0, 63));
                      },
                      "63 bytes instead of 64"},
        SignatureCase{"NoKeyConfigured", [](Inputs& in, const TempDir&) { in.publicKey = ""; },
                      "no update key is configured"},
        SignatureCase{"GarbledKey", [](Inputs& in, const TempDir&) { in.publicKey = "not-a-key!"; },
                      "the update key is not a valid Ed25519 public key"},
        SignatureCase{
            "KeyOfTheWrongLength",
            [](Inputs& in, const TempDir&) { in.publicKey = Base64(std::string(31, 'k')); },
            "the update key is not a valid Ed25519 public key (31 bytes instead of 32)"},
        SignatureCase{"SignatureGivenAsTheKey",
                      [](Inputs& in, const TempDir&) { in.publicKey = in.signature; },
                      "the update key is not a valid Ed25519 public key"},
        SignatureCase{
            "ArchiveMissing",
            [](Inputs& in, const TempDir& dir) { in.archivePath = dir.file("nothing-here.zip"); },
            "cannot read the update archive"},
        SignatureCase{"ArchiveIsAFolder",
                      [](Inputs& in, const TempDir& dir) { in.archivePath = dir.path(); },
                      "cannot read the update archive"},
        SignatureCase{"ArchiveOverTheCapIsRefusedUnread",
                      [](Inputs& in, const TempDir& dir) {
                          // Sparse: takes no disk space, and is never read.
                          in.archivePath = dir.file("huge.zip");
                          int fd = ::open(in.archivePath.c_str(), O_WRONLY | O_CREAT, 0644);
                          ASSERT_GE(fd, 0);
                          ASSERT_EQ(::ftruncate(fd, kMaxUpdateArchiveBytes + 1), 0);
                          ::close(fd);
                      },
                      "is larger than 256 MiB"}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

} // namespace
