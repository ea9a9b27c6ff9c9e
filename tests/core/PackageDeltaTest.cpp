// The entry sums an update trusts, and the plan that puts the new package
// together from the old one's streams.
#include "install/package/PackageDelta.h"
#include "base/UniqueFd.h"
#include "install/package/FileRange.h"
#include "install/package/PackageSums.h"
#include "install/package/PackageWriter.h"
#include "install/run/PackageHead.h"

#include "DigestOf.h"
#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>

using namespace pelorin::install;
using pelorin::engine::ByteRange;

namespace {

// Runs the steps of a package update one at a time: parsing the list of entry sums, hashing and
// copying a stretch of a file, planning which streams to reuse, and reading a package's header and
// index. Tables of cases feed all of these but the file stretch and the refused index lengths. The
// parser and the planner work on made-up digests: 64 equal letters from a to d have the form of a
// SHA-256 in lower-case hex, so no file has to be hashed. The stretch test compares with real
// digests of its few bytes, and the head test builds a small real package in memory.
const std::string A(64, 'a'), B(64, 'b'), C(64, 'c'), D(64, 'd');

struct SumsCase {
    const char* name;
    std::string text;
    bool ok;
    std::string failure; // part of the message
};

class ParseSums : public testing::TestWithParam<SumsCase> {};

// The message is searched only for the part a row names, and only in rows that must fail; a row
// that must pass prints the message if it does not.
TEST_P(ParseSums, TakesOnlyLinesAsBxpWritesThem) {
    std::vector<EntrySum> sums;
    const pelorin::base::Status st = ParsePackageSums(GetParam().text, sums);
    EXPECT_EQ(st.ok(), GetParam().ok) << st.message();
    if (!GetParam().ok) {
        EXPECT_NE(st.message().find(GetParam().failure), std::string::npos) << st.message();
    }
}

// Streams must follow each other without a gap: 20 + 5 = 25, so a second line at 25 passes and one
// at 26 is refused. The size in PastAnyFileLength is itself 7 below the largest signed 64-bit
// number; starting at 20 carries its end past that limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSums,
    testing::Values(SumsCase{"TwoStreams", "20 5 " + A + "\n25 7 " + B + "\n", true, ""},
                    SumsCase{"CrLfAndNoLastLineBreak", "20 5 " + A + "\r\n25 7 " + B, true, ""},
                    SumsCase{"Empty", "", true, ""},
                    SumsCase{"AGapBetweenStreams", "20 5 " + A + "\n26 7 " + B + "\n", false,
                             "line 2 does not start where the stream before it ends"},
                    SumsCase{"InsideTheHeader", "3 5 " + A + "\n", false, "line 1 does not start"},
                    SumsCase{"UpperCaseDigest", "20 5 " + std::string(64, 'A') + "\n", false,
                             "line 1 is not OFFSET SIZE SHA256"},
                    SumsCase{"ShortDigest", "20 5 " + A.substr(1) + "\n", false, "is not OFFSET"},
                    SumsCase{"LeadingZero", "020 5 " + A + "\n", false, "is not OFFSET"},
                    SumsCase{"TwoSpaces", "20  5 " + A + "\n", false, "is not OFFSET"},
                    SumsCase{"EmptyLine", "20 5 " + A + "\n\n", false, "line 2 is not OFFSET"},
                    SumsCase{"PastAnyFileLength", "20 9223372036854775800 " + A + "\n", false,
                             "impossible size"}),
    RowNames([](const SumsCase& c) { return std::string(c.name); }));

// A stream is hashed, or copied and hashed, where the sums place it; one
// that runs past the file's end is a failure, never the digest of less.
TEST(FileStretch, IsHashedAndCopiedWhereItLiesAndMayNotRunPastTheEnd) {
    TempDir dir;
    const std::string from = dir.file("old.bxp4"), to = dir.file("new.bxp4");
    writeFile(from, "0123456789");
    writeFile(to, "..........");
    const pelorin::base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    // Opened without O_TRUNC, so the dots stay and show any byte written outside the target
    // stretch.
    const pelorin::base::UniqueFd out(::open(to.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(in.valid() && out.valid());

    const pelorin::base::Result<std::string> digest = Sha256OfFileRange(in.get(), 2, 5, from);
    ASSERT_TRUE(digest.ok()) << digest.message();
    EXPECT_EQ(digest.value(), DigestOf("23456"));
    // Bytes 8 to 12 are asked for, but the file ends after byte 9: two bytes exist, and their
    // digest must not come back as a success.
    const pelorin::base::Result<std::string> past = Sha256OfFileRange(in.get(), 8, 5, from);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.message(), "cannot read " + from + ": it ends early");

    std::vector<char> buffer(3); // smaller than the stretch: it goes in pieces
    pelorin::engine::Sha256 hash;
    // Five bytes through a buffer of three take more than one round, so this also checks that both
    // offsets and the hash move on between pieces. Bytes 2 to 6 land at 4 to 8; the dots before
    // and after them must survive.
    ASSERT_TRUE(CopyFileRange(in.get(), 2, out.get(), 4, 5, buffer, from, to, &hash).ok());
    EXPECT_EQ(readFile(to), "....23456.");
    EXPECT_EQ(hash.finishHex(), DigestOf("23456"));
    // The hash is optional: this call leaves it out.
    const pelorin::base::Status tooFar =
        CopyFileRange(in.get(), 8, out.get(), 0, 5, buffer, from, to);
    ASSERT_FALSE(tooFar.ok());
    // Only the start of the message is compared: rfind with position 0 matches nowhere else.
    EXPECT_EQ(tooFar.message().rfind("cannot read " + from + ": ", 0), 0u) << tooFar.message();
}

// Old entries: name, size, digest (empty: its bytes cannot be read).
struct OldEntry {
    std::string name;
    std::uint64_t size;
    std::string digest;
};
// New entries: name, size, digest.
using NewEntry = OldEntry;

// Ranges in fetch include both ends: {1000, 1009} is ten bytes.
struct DeltaCase {
    const char* name;
    std::vector<OldEntry> old;
    std::vector<NewEntry> fresh;
    std::vector<std::uint64_t> reusedFrom; // old offsets, in new order
    std::vector<ByteRange> fetch;
};

class PlanDelta : public testing::TestWithParam<DeltaCase> {};

TEST_P(PlanDelta, ReusesEveryStreamTheOldFileHoldsAndJoinsTheRest) {
    const DeltaCase& c = GetParam();
    std::vector<PackageEntry> old;
    // Old streams are laid end to end from 100 and new ones from 1000, so an offset in a result
    // shows at once which package it belongs to.
    std::uint64_t at = 100;
    for (const OldEntry& e : c.old) {
        old.push_back({e.name, e.size, at});
        at += e.size;
    }
    std::vector<PackageEntry> index;
    std::vector<EntrySum> fresh;
    at = 1000;
    for (const NewEntry& e : c.fresh) {
        index.push_back({e.name, e.size, at});
        fresh.push_back({at, e.size, e.digest});
        at += e.size;
    }
    // Counts the calls per old entry. An entry that is never asked about does not appear here, so
    // the check at the end allows none or one, but not two.
    std::map<std::size_t, int> asked;

    const PackageDelta delta = PlanPackageDelta(
        old,
        [&](std::size_t i) -> std::optional<std::string> {
            ++asked[i];
            // An empty digest in the table plays a stream that cannot be read; its new counterpart
            // must then be fetched, not fail the plan.
            if (c.old[i].digest.empty())
                return std::nullopt;
            return c.old[i].digest;
        },
        fresh, index);

    std::vector<std::uint64_t> from;
    for (const ReusedStream& r : delta.reused)
        from.push_back(r.from);
    EXPECT_EQ(from, c.reusedFrom);
    EXPECT_EQ(delta.fetch, c.fetch);
    for (const auto& [i, times] : asked)
        EXPECT_EQ(times, 1) << "the digest of old entry " << i << " is asked for once";
}

// In AdjacentChangesAreOneRange the new streams start at 1000, 1010, 1030 and 1061. The new b has
// the digest of the old d but another size, and c grew by a byte, so neither is reused; their 20 +
// 31 bytes join into 1010 to 1060. The last stream comes from 100 + 10 + 20 + 30 = 160.
INSTANTIATE_TEST_SUITE_P(
    Packages, PlanDelta,
    testing::Values(
        DeltaCase{"Unchanged",
                  {{"a", 10, A}, {"b", 20, B}},
                  {{"a", 10, A}, {"b", 20, B}},
                  {100, 110},
                  {}},
        DeltaCase{"AdjacentChangesAreOneRange",
                  {{"a", 10, A}, {"b", 20, B}, {"c", 30, C}, {"d", 5, D}},
                  {{"a", 10, A}, {"b", 20, D}, {"c", 31, C}, {"d", 5, D}},
                  {100, 160},
                  {{1010, 1060}}},
        DeltaCase{"ARenamedOrMovedStreamIsTakenFromWhereItWas",
                  {{"a", 10, A}, {"b", 20, B}},
                  {{"new", 20, B}, {"a", 10, A}},
                  {110, 100},
                  {}},
        DeltaCase{
            "SameSizeOtherBytesIsFetched", {{"a", 10, A}}, {{"a", 10, B}}, {}, {{1000, 1009}}},
        DeltaCase{"AnUnreadableOldStreamIsFetched",
                  {{"a", 10, ""}, {"b", 5, B}},
                  {{"a", 10, A}, {"b", 5, B}},
                  {110},
                  {{1000, 1009}}},
        DeltaCase{"NoOldFile", {}, {{"a", 10, A}, {"b", 5, B}}, {}, {{1000, 1014}}}),
    RowNames([](const DeltaCase& c) { return std::string(c.name); }));

// The start of a package as it reaches the reader: from a Range request of
// an update (whose sums tell the length of header and index), or a span
// that may run on past the index.
struct HeadCase {
    const char* name;
    std::size_t keep;        // bytes of the package the answer holds; 0: all
    std::uint64_t headBytes; // 0: unknown
    bool ok;
    bool asksForMore; // needed says how many bytes header and index take
};

class ReadHead : public testing::TestWithParam<HeadCase> {};

TEST_P(ReadHead, TakesHeaderAndIndexOrSaysHowMuchIsMissing) {
    const std::string package = MakePackageBytes({{"a.txt", "alpha"}, {"b\\c.txt", "beta"}});
    // Takes the first byte as the whole index length, after the four bytes that hold it. This is
    // right only while the index stays below 256 bytes, so longer names or more entries in this
    // package would break the test.
    const std::uint64_t length = 4 + static_cast<unsigned char>(package[0]);
    const HeadCase& c = GetParam();
    const std::string bytes = c.keep == 0 ? package : package.substr(0, c.keep);
    const std::uint64_t headBytes = c.headBytes == 1 ? length : c.headBytes;

    PackageHead head;
    std::uint64_t needed = 0;
    // With the true length given, the reader gets exactly header and index, as from a range
    // request; otherwise it gets everything the row kept, streams included.
    const pelorin::base::Status st =
        ReadPackageHead(headBytes == length ? std::string_view(bytes).substr(0, length) : bytes,
                        headBytes, head, needed);

    EXPECT_EQ(st.ok(), c.ok) << st.message();
    // Ten bytes hold the length field, so the missing amount can be told; three bytes do not, and
    // needed stays 0 as it does for a wrong headBytes.
    EXPECT_EQ(needed, c.asksForMore ? length : 0u);
    if (c.ok) {
        EXPECT_EQ(head.bytes, package.substr(0, length));
        EXPECT_EQ(head.dataStart, length);
        ASSERT_EQ(head.entries.size(), 2u);
        EXPECT_EQ(head.entries[1].name, "b\\c.txt");
        // Entry offsets count from the start of the package, so the first stream begins right
        // where the index ends.
        EXPECT_EQ(head.entries[0].offset, length);
    }
}

// headBytes 1 stands for "the true length".
INSTANTIATE_TEST_SUITE_P(Starts, ReadHead,
                         testing::Values(HeadCase{"ExactlyHeaderAndIndex", 0, 1, true, false},
                                         HeadCase{"AGuessThatRunsOnIntoTheStreams", 0, 0, true,
                                                  false},
                                         HeadCase{"AGuessShorterThanTheIndex", 10, 0, false, true},
                                         HeadCase{"ALengthTheSumsDoNotName", 0, 7, false, false},
                                         HeadCase{"FewerThanFourBytes", 3, 0, false, false}),
                         RowNames([](const HeadCase& c) { return std::string(c.name); }));

TEST(ReadHead, RefusesANegativeOrHugeIndexLength) {
    PackageHead head;
    std::uint64_t needed = 0;
    // The explicit 4 matters for the next string, whose leading zero bytes would otherwise end it
    // at once. The length is little-endian: these bytes read as -1 when signed, the next ones as
    // 0x7f000000, about 2 GB.
    EXPECT_FALSE(ReadPackageHead(std::string("\xff\xff\xff\xff", 4), 0, head, needed).ok());
    EXPECT_FALSE(ReadPackageHead(std::string("\x00\x00\x00\x7f", 4), 0, head, needed).ok());
    EXPECT_EQ(needed, 0u) << "nothing is asked for a length no package has";
}

} // namespace
