// The digest wrapper against the known answers of FIPS 180-4 (its examples
// and NIST's test vectors), so that the digests other tests expect do not
// come from the wrapper alone.
#include "engine/download/Sha256.h"

#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace pelorin::engine;

namespace {

struct KnownAnswer {
    std::string name;
    std::string message;
    std::string digest;
};

// A million bytes are exactly 15625 blocks of 64, so the padding falls into a block of its own.
const std::string Million(1'000'000, 'a');

class Sha256KnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(Sha256KnownAnswerTest, WholeInPiecesAndFromAFile) {
    const KnownAnswer& c = GetParam();
    Sha256 whole;
    whole.update(c.message);
    EXPECT_EQ(whole.finishHex(), c.digest);

    // Pieces of odd lengths cross the 64-byte blocks of the algorithm.
    Sha256 pieces;
    // The last piece may be shorter: "abc" is one piece of three bytes. The empty message makes no
    // update at all and must still give its digest.
    for (std::size_t at = 0; at < c.message.size(); at += 7)
        pieces.update(std::string_view(c.message).substr(at, 7));
    EXPECT_EQ(pieces.finishHex(), c.digest);

    TempDir dir;
    writeFile(dir.file("message"), c.message);
    const auto fromFile = Sha256OfFile(dir.file("message"));
    ASSERT_TRUE(fromFile.ok()) << fromFile.message();
    EXPECT_EQ(fromFile.value(), c.digest);
    const int fd = ::open(dir.file("message").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor is closed before the assertion below, which could otherwise leave the test
    // with it still open.
    const auto open = Sha256OfOpenFile(fd, dir.file("message"));
    ::close(fd);
    ASSERT_TRUE(open.ok()) << open.message();
    EXPECT_EQ(open.value().sha256, c.digest);
    EXPECT_EQ(open.value().bytes, static_cast<std::int64_t>(c.message.size()));
}

// The "two blocks" message has 56 bytes; with one padding byte and the 8-byte length it needs 65,
// one more than a block holds.
INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256KnownAnswerTest,
    ::testing::Values(
        KnownAnswer{"empty", "",
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        KnownAnswer{"abc", "abc",
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        KnownAnswer{"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        KnownAnswer{"a million a", Million,
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    RowNames([](const KnownAnswer& c) { return c.name; }));

// Finishing must leave the object ready for a new message, and reset() must drop the pending "a";
// otherwise the last digest would be that of "aabc" or of something longer.
TEST(Sha256Test, StartsAgainAfterFinishAndReset) {
    Sha256 hash;
    hash.update("abc");
    (void)hash.finishHex();
    hash.update("a");
    hash.reset();
    hash.update("abc");
    EXPECT_EQ(hash.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
