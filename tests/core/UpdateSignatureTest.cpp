/*
 * Checks that an update archive is accepted only with a valid Ed25519 signature by the configured
 * key over this version and these exact bytes. The parameterized test signs a generated archive,
 * lets the case change the inputs, and then compares the result of VerifyUpdateSignature with the
 * expected error. Two separate tests cover the key itself, since some malformed keys would let a
 * forged signature pass. Test keys are generated at run time, and one of them is shared as the
 * vendor's so that separate places sign alike.
 */
#include "install/elevated/UpdateSignature.h"

#include "TempDir.h"
#include "TestSigningKey.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace pelorin::base;
using namespace pelorin::install;

namespace {

// An archive signed by the vendor's key as version 1.2.8, as the manager
// receives it; each case changes one of the four inputs.
struct Inputs {
    std::string archivePath;
    std::string version;
    // Base64 text as it would be read from a signature file, so it may carry blanks and line
    // breaks.
    std::string signature;
    std::string publicKey;
};

struct SignatureCase {
    const char* name;
    // Called after the good inputs are complete. It may change the strings or write files into the
    // temporary folder, which is still empty apart from the archive.
    std::function<void(Inputs&, const TempDir&)> change;
    const char* expectedError; // empty: the signature is accepted
};

// GoogleTest finds this by argument-dependent lookup and prints the case name for a parameter
// instead of its raw bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateSignatureTest : public testing::TestWithParam<SignatureCase> {};

// Made on first use and then shared, so the test body and the case that signs the bare archive use
// the same key. Each TestSigningKey() written elsewhere stands for a different one.
const TestSigningKey& vendorKey() {
    static const TestSigningKey key;
    return key;
}

// Some bytes of every value, so that a flipped byte anywhere is a real change.
std::string archiveBytes() {
    // 31 and 251 have no common factor, so the pattern passes through 251 different values before
    // it repeats: 0, 31, 62 and so on, with i = 9 giving 279 % 251 = 28. The result is the same on
    // each call, so a case can rebuild the archive and change one byte of it.
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 % 251);
    return "PK\x03\x04" + bytes;
}

TEST_P(UpdateSignatureTest, AcceptsOnlyTheVendorsSignatureOverTheExactArchive) {
    const SignatureCase& c = GetParam();
    TempDir dir;
    const TestSigningKey& vendor = vendorKey();
    const std::string archive = archiveBytes();
    writeFile(dir.file("pl4_man.zip"), archive);
    // The version is signed together with the archive, and the added line feed imitates a
    // signature read from a text file.
    Inputs in{dir.file("pl4_man.zip"), "1.2.8",
              vendor.updateSignatureBase64("1.2.8", archive) + "\n", vendor.publicKeyBase64()};
    // The change comes after signing, so a case that alters the archive or the version still
    // carries the signature of the old one.
    c.change(in, dir);

    const Status result =
        VerifyUpdateSignature(in.archivePath, in.version, in.signature, in.publicKey);

    if (std::string(c.expectedError).empty()) {
        EXPECT_TRUE(result.ok()) << result.message();
    } else {
        ASSERT_FALSE(result.ok());
        // Part of the message is enough, so a case may leave out details such as a path.
        EXPECT_NE(result.message().find(c.expectedError), std::string::npos) << result.message();
        EXPECT_EQ(result.message().find('\n'), std::string::npos) << "one line";
    }
}

void keep(Inputs&, const TempDir&) {}

// The signature bytes with a change, encoded again.
std::string signatureOf(const std::string& base64Text) {
    std::string raw(base64Text.size(), '\0');
    // EVP_DecodeBlock counts padding as zero bytes: the 88 characters of a 64-byte signature give
    // 66 bytes, and callers cut the last two off. The text must be valid base64, because a failure
    // is reported as -1 and would be used as a length below.
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(base64Text.data()),
                            static_cast<int>(base64Text.size()));
    raw.resize(static_cast<std::size_t>(n));
    return raw;
}

// Reads two digits for each byte, so "edd3" gives the bytes ED D3. A single digit left at the end
// is ignored.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// The encodings of the points of small order, and of x = 0 with its sign bit
// set; computed on the curve, independently of the manager's table.
const char* const kSmallOrderKeys[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

// y at or above the field prime 2^255 - 19: encodings no conforming signer
// makes (y = p is the identity again).
const char* const kNonCanonicalKeys[] = {
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

TEST(UpdateKeyTest, DegenerateKeysCountAsNoKey) {
    for (const char* hex : kSmallOrderKeys) {
        const Status checked = CheckUpdatePublicKey(Base64(fromHex(hex)));
        // The whole message is compared, so a key refused for the wrong reason fails here too.
        EXPECT_EQ(checked.message(),
                  "the update key is not a valid Ed25519 public key (a point of small order)")
            << hex;
    }
    for (const char* hex : kNonCanonicalKeys) {
        const Status checked = CheckUpdatePublicKey(Base64(fromHex(hex)));
        EXPECT_EQ(checked.message(),
                  "the update key is not a valid Ed25519 public key (not a canonical encoding)")
            << hex;
    }
    // A key that is not set has its own message, apart from one that is set but malformed.
    EXPECT_EQ(CheckUpdatePublicKey("").message(), "no update key is configured");
    // A freshly made key must pass, otherwise a check that refused everything would satisfy the
    // loops above.
    const Status good = CheckUpdatePublicKey(TestSigningKey().publicKeyBase64());
    EXPECT_TRUE(good.ok()) << good.message();
}

TEST(UpdateKeyTest, TheUniversalForgeryUnderTheIdentityIsRefused) {
    // With the identity as key, R = identity and S = 0 satisfy the check for
    // every message: an archive anyone made would pass.
    TempDir dir;
    writeFile(dir.file("pl4_man.zip"), "PK forged manager");
    const std::string identity = Base64(fromHex(kSmallOrderKeys[2]));
    // The first half of a signature is R and the second half is S. S = 0 contributes the identity,
    // and so does the identity key whatever the message hash is, so both sides of the equation
    // agree for any archive.
    const std::string forged = Base64(fromHex(kSmallOrderKeys[2]) + std::string(32, '\0'));

    const Status result = VerifyUpdateSignature(dir.file("pl4_man.zip"), "1.2.8", forged, identity);

    EXPECT_FALSE(result.ok());
    // The refusal has to name the key. A mismatch message would mean that the key had been
    // accepted and the curve equation was left to decide.
    EXPECT_NE(result.message().find("not a valid Ed25519 public key"), std::string::npos)
        << result.message();
}

// Each case gives a name, a change to the good inputs and the expected error, where an empty error
// means acceptance. The texts also show which check must refuse: the key, the form of the
// signature, the archive file, or at last the match itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSignatureTest,
    testing::Values(
        SignatureCase{"Good", keep, ""},
        SignatureCase{"GoodWithBlanksAndLineBreaksAround",
                      [](Inputs& in, const TempDir&) {
                          // Blanks around the signature and the key must be ignored, as both are
                          // likely to come from text files.
                          in.signature = " \r\n" + in.signature + "\r\n\t";
                          in.publicKey = "\n" + in.publicKey + " \n";
                      },
                      ""},
        SignatureCase{"GoodWrappedOverLines",
                      [](Inputs& in, const TempDir&) {
                          // Breaks the 88 characters after the 64th, so line breaks inside the
                          // base64 text have to be skipped too.
                          in.signature =
                              in.signature.substr(0, 64) + "\n" + in.signature.substr(64);
                      },
                      ""},
        SignatureCase{"OneArchiveByteChanged",
                      [](Inputs& in, const TempDir& dir) {
                          std::string bytes = archiveBytes();
                          // Flips one bit in the middle and keeps the length, so only the content
                          // can give the change away.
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
                          // Byte 10 belongs to R, so S stays in range and the refusal comes from
                          // the match and not from the check on S.
                          raw[10] ^= 0x40;
                          in.signature = Base64(raw);
                      },
                      "the signature does not match the archive"},
        SignatureCase{"SignedByAnotherKey",
                      [](Inputs& in, const TempDir&) {
                          // A correct signature over the right version and archive, but by a key
                          // that is not the configured one.
                          in.signature =
                              TestSigningKey().updateSignatureBase64("1.2.8", archiveBytes());
                      },
                      "the signature does not match the archive"},
        // An older signed archive served as a newer version.
        SignatureCase{"SignedAsAnotherVersion",
                      [](Inputs& in, const TempDir&) { in.version = "1.2.9"; },
                      "the signature does not match the archive"},
        SignatureCase{"SignatureOverTheBareArchive",
                      [](Inputs& in, const TempDir&) {
                          // The right key signs the archive bytes alone, without the version.
                          // Accepting this would mean that a signature no longer ties an archive
                          // to its version.
                          in.signature = vendorKey().signatureBase64(archiveBytes());
                      },
                      "the signature does not match the archive"},
        // S + L passes the curve equation as S does; only the encoding rule
        // makes a signature unique.
        SignatureCase{"SignatureWithSNotBelowTheGroupOrder",
                      [](Inputs& in, const TempDir&) {
                          std::string raw = signatureOf(in.signature.substr(0, 88));
                          raw.resize(64);
                          const std::string order = fromHex(
                              "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
                          unsigned carry = 0;
                          // Adds the group order to S, which is stored lowest byte first from byte
                          // 32 on. A sum such as F0 + ED = 1DD stores DD and carries 1 into the
                          // next byte. S is below the order, so the sum is below twice the order
                          // and fits in 32 bytes without a final carry.
                          for (std::size_t i = 0; i < 32; ++i) {
                              const unsigned sum = static_cast<unsigned char>(raw[32 + i]) +
                                                   static_cast<unsigned char>(order[i]) + carry;
                              raw[32 + i] = static_cast<char>(sum & 0xff);
                              carry = sum >> 8;
                          }
                          in.signature = Base64(raw);
                      },
                      "S is not canonical"},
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
                          // Index 85 is the last character before "==". The unused bits are zero
                          // in a proper encoding, so its value is a multiple of 16 and setting the
                          // lowest bit always changes it: Q, value 16, becomes R, value 17. A
                          // decoder that ignored these bits would accept several texts for one
                          // signature.
                          char& last = in.signature[85];
                          last = alphabet[alphabet.find(last) | 1];
                      },
                      "the signature is not valid base64"},
        SignatureCase{"ServerErrorTextInsteadOfASignature",
                      [](Inputs& in, const TempDir&) { in.signature = "ERROR: HTTP 404"; },
                      "the signature is not valid base64"},
        SignatureCase{"SignatureOneByteShort",
                      [](Inputs& in, const TempDir&) {
                          // The shortened bytes are encoded again, and 63 bytes make 84 characters
                          // without padding. The base64 is therefore valid and only the length
                          // check can refuse it.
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
                          // ASSERT macros return from the function they stand in, so this lambda
                          // must return void.
                          ASSERT_GE(fd, 0);
                          // Extends the empty file to one byte over the limit, the smallest size
                          // that must be refused.
                          ASSERT_EQ(::ftruncate(fd, kMaxUpdateArchiveBytes + 1), 0);
                          ::close(fd);
                      },
                      "is larger than 256 MiB"}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

} // namespace
