/*
 * Exercises the package format from both ends: index text, entry names and size limits go through
 * free functions, while whole packages are written into a TempDir with PackageWriter and read back
 * with PackageReader. The layout under test is a 4-byte little-endian index length, an index of
 * name~size lines, then the zlib streams back to back. Parsing and name rules are driven by tables
 * in which one row becomes one named test. A package is complete only after its entries are added
 * and finish() succeeds; open() and inflate() come after that. Expected failures are compared by
 * ErrorCode, because callers react differently to the different codes.
 */
#include "install/package/FreeSpaceGuard.h"
#include "install/package/InflateLimit.h"
#include "install/package/PackageIndex.h"
#include "install/package/PackageReader.h"
#include "install/package/PackageWriter.h"
#include "install/package/ZlibStream.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <zlib.h>

#include <cstdint>
#include <filesystem>

using namespace pelorin::base;
using namespace pelorin::install;

namespace {

// Rows with ok false leave entries empty; the test returns before it would look at them.
struct IndexCase {
    const char* name;
    std::string index;
    bool ok;
    std::vector<std::pair<std::string, std::uint64_t>> entries; // name, compressed size
};

// Parameters print as their case name in test output.
void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << c.name;
}

class ParsePackageIndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(ParsePackageIndexTest, SplitsLinesIntoNamesAndSizes) {
    const IndexCase& c = GetParam();
    std::vector<PackageEntry> entries;
    // 100 stands for the file position where the compressed data starts. In CrLfWithFinalBreak the
    // first entry must get offset 100 and, as that one takes 12 bytes, the second 112.
    Status st = ParsePackageIndex(c.index, 100, entries);
    ASSERT_EQ(st.ok(), c.ok) << st.message();
    if (!c.ok) {
        EXPECT_EQ(st.code(), ErrorCode::Format);
        return;
    }
    // Must be an ASSERT: the loop below indexes the expected list with positions from the parsed
    // one, so differing lengths would read past its end.
    ASSERT_EQ(entries.size(), c.entries.size());
    std::uint64_t offset = 100;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, c.entries[i].first);
        EXPECT_EQ(entries[i].compressedSize, c.entries[i].second);
        EXPECT_EQ(entries[i].offset, offset) << "entries lie back to back after the index";
        offset += entries[i].compressedSize;
    }
}

// A line break after the last line is optional, but an empty line between two entries is an error.
// The name ends at the first tilde, so "a~b~3" leaves "b~3" as the size, which is not a number.
// The lambda turns the row's name into the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParsePackageIndexTest,
    testing::Values(
        IndexCase{
            "CrLfWithFinalBreak", "a\\b.txt~12\r\nc~3\r\n", true, {{"a\\b.txt", 12}, {"c", 3}}},
        IndexCase{"LfWithoutFinalBreak", "a~1\nb~2", true, {{"a", 1}, {"b", 2}}},
        IndexCase{"EmptyIndex", "", true, {}},
        IndexCase{"BlanksInNames",
                  "data\\sounds\\Kick CS 01 _s.raw~900\r\n",
                  true,
                  {{"data\\sounds\\Kick CS 01 _s.raw", 900}}},
        IndexCase{"EmptyLineInside", "a~1\n\nb~2\n", false, {}},
        IndexCase{"NoTilde", "a1\n", false, {}}, IndexCase{"NoNumber", "a~\n", false, {}},
        IndexCase{"NegativeSize", "a~-1\n", false, {}},
        IndexCase{"TrailingGarbage", "a~12x\n", false, {}},
        IndexCase{"NameEndsAtFirstTilde", "a~b~3\n", false, {}}),
    [](const testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

struct NameCase {
    const char* name;
    const char* entryName;
    bool valid;
};

// Parameters print as their case name in test output.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class EntryNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, AcceptsOnlyRelativePathsTheIndexCanCarry) {
    // CheckPackageEntryName returns a description of the problem, so an empty result means the
    // name is accepted.
    EXPECT_EQ(CheckPackageEntryName(GetParam().entryName).empty(), GetParam().valid);
}

// Two dots are refused as a whole path element, not as a substring: "v1..2\notes.txt" passes,
// "a\..\..\b" does not. Tilde and line break are refused because they end the name or the line in
// the index. In the Delete row the hex escape stops at the dot; a hex digit placed there would be
// swallowed into the escape.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTest,
    testing::Values(NameCase{"Nested", "data\\sounds\\Kick CS 01 _s.raw", true},
                    NameCase{"SlashSeparators", "Bundle.vst/Contents/Info.plist", true},
                    NameCase{"DotsInsideAName", "v1..2\\notes.txt", true},
                    NameCase{"Empty", "", false}, NameCase{"Tilde", "a~b", false},
                    NameCase{"LineBreak", "a\nb", false}, NameCase{"ParentFirst", "..\\x", false},
                    NameCase{"ParentInside", "a\\..\\..\\b", false},
                    NameCase{"LeadingBackslash", "\\abs", false},
                    NameCase{"LeadingSlash", "/etc/passwd", false},
                    NameCase{"DriveLetter", "C:\\x", false}, NameCase{"Delete", "a\x7f.txt", false},
                    NameCase{"EmptyElement", "a\\\\b", false}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

struct IndexNamesCase {
    const char* name;
    std::vector<std::string> entryNames;
    std::vector<std::string> named; // the entry each problem line begins with, in order
};

// Parameters print as their case name in test output.
void PrintTo(const IndexNamesCase& c, std::ostream* os) {
    *os << c.name;
}

class EntryNamesTest : public testing::TestWithParam<IndexNamesCase> {};

TEST_P(EntryNamesTest, RefusesEntriesThatLandOnTheSameFile) {
    const IndexNamesCase& c = GetParam();
    std::vector<PackageEntry> entries;
    // Size and offset are the same for all entries, so the names alone decide the result.
    for (const std::string& n : c.entryNames)
        entries.push_back(PackageEntry{n, 10, 0});

    const std::vector<std::string> problems = CheckPackageEntryNames(entries);

    ASSERT_EQ(problems.size(), c.named.size()) << testing::PrintToString(problems);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // quotes and colon are part of the prefix, so that "a" does not pass for "a.txt".
        EXPECT_EQ(problems[i].rfind("\"" + c.named[i] + "\": ", 0), 0u) << problems[i];
    }
}

// Names are compared without regard to case or separator style, and usually the later of two
// colliding entries is reported. FolderThenFile differs: "A\B" would be a file where "a\b" has to
// be a folder, and the entry inside the folder is named although it comes first. In DistinctFiles,
// "ab" and "a.b\c" stand beside folder "a" to show that shared leading characters are not a shared
// folder.
INSTANTIATE_TEST_SUITE_P(
    Indexes, EntryNamesTest,
    testing::Values(
        IndexNamesCase{"DistinctFiles", {"a\\x.txt", "a\\y.txt", "ab", "a.b\\c", "b.txt"}, {}},
        IndexNamesCase{"SameNameTwice", {"a.txt", "b.txt", "a.txt"}, {"a.txt"}},
        IndexNamesCase{"SeparatorStyle", {"a\\b.txt", "a/b.txt"}, {"a/b.txt"}},
        IndexNamesCase{"ExtensionCase", {"x\\Readme.TXT", "x\\Readme.txt"}, {"x\\Readme.txt"}},
        IndexNamesCase{"FolderCase", {"Docs\\a.txt", "docs/A.txt"}, {"docs/A.txt"}},
        IndexNamesCase{"FileThenFolder", {"a", "a\\b\\c.txt"}, {"a\\b\\c.txt"}},
        IndexNamesCase{"FolderThenFile", {"a\\b\\c.txt", "A\\B"}, {"a\\b\\c.txt"}},
        IndexNamesCase{
            "BadNameAmongGoodOnes", {"ok.txt", "..\\up.txt", "/abs"}, {"..\\up.txt", "/abs"}},
        IndexNamesCase{"EmptyIndex", {}, {}}),
    [](const testing::TestParamInfo<IndexNamesCase>& info) { return info.param.name; });

TEST(PackageIndexLimits, EntryCountAndIndexLengthAreCapped) {
    std::string index;
    // Repeating one name is fine here, since ParsePackageIndex does not look for duplicates; that
    // is left to CheckPackageEntryNames. At 5 bytes a line, the full count must still fit into
    // PackageIndexMaxBytes, or the first assertion below fails.
    for (std::size_t i = 0; i < PackageMaxEntries; ++i)
        index += "e~0\r\n";
    std::vector<PackageEntry> entries;
    // The data starts after the 4-byte length field and the index itself.
    ASSERT_TRUE(ParsePackageIndex(index, 4 + index.size(), entries).ok());
    EXPECT_EQ(entries.size(), PackageMaxEntries);

    Status oneMore = ParsePackageIndex(index + "e~0\r\n", 0, entries);
    EXPECT_EQ(oneMore.code(), ErrorCode::Format);
    EXPECT_NE(oneMore.message().find(std::to_string(PackageMaxEntries)), std::string::npos);

    Status tooLong = ParsePackageIndex(std::string(PackageIndexMaxBytes + 1, 'x'), 0, entries);
    EXPECT_EQ(tooLong.code(), ErrorCode::Format);
}

TEST(PackageIndexLimits, ReaderRefusesAClaimedIndexOverTheLimitWithoutReadingIt) {
    // The file is as long as the index it claims (sparse), so only the limit
    // stands between the header and an allocation of that size.
    TempDir dir;
    // One value lies just past the limit, the other is the largest positive signed 32-bit number.
    for (std::uint32_t claimed : {PackageIndexMaxBytes + 1, 0x7FFFFFFFu}) {
        std::string header(4, '\0');
        // Writes the length field low byte first: 0x7FFFFFFF becomes FF FF FF 7F.
        for (int i = 0; i < 4; ++i)
            header[i] = static_cast<char>(claimed >> (8 * i));
        writeFile(dir.file("p.bxp4"), header);
        std::filesystem::resize_file(dir.file("p.bxp4"), 4 + std::uintmax_t{claimed});

        PackageReader reader;
        Status st = reader.open(dir.file("p.bxp4"));

        EXPECT_EQ(st.code(), ErrorCode::Format) << claimed << ": " << st.message();
        // Format covers other damage too, so the message has to show that the limit was the
        // reason.
        EXPECT_NE(st.message().find("limit"), std::string::npos) << st.message();
    }
}

// The same size and seed give the same bytes on every run, as unsigned overflow is defined to
// wrap. Bytes 0 to 4095 are the text run, 4096 to 8191 noise, and so on. Noise uses the top byte
// of the seed because the low bits of such a generator repeat after short periods.
std::string mixedBytes(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Half noise, half text-like runs, so entries compress unevenly.
        s[i] = (i / 4096) % 2 ? static_cast<char>(seed >> 24) : static_cast<char>('a' + i % 7);
    }
    return s;
}

TEST(PackageWriterReader, StreamsEntriesLargerThanTheBuffersBackUnchanged) {
    TempDir dir;
    const std::string big = mixedBytes(1'500'000, 7);
    writeFile(dir.file("big.bin"), big);

    PackageWriter writer(dir.file("p.bxp4"));
    ASSERT_TRUE(writer.addBytes("first.txt", "hello").ok());
    ASSERT_TRUE(writer.addFile("sub\\big.bin", dir.file("big.bin")).ok());
    ASSERT_TRUE(writer.addBytes("empty", "").ok());
    ASSERT_TRUE(writer.finish().ok());

    PackageReader reader;
    ASSERT_TRUE(reader.open(dir.file("p.bxp4")).ok());
    ASSERT_EQ(reader.entries().size(), 3u);
    // Nothing may follow the last compressed stream.
    EXPECT_EQ(reader.dataEnd(), reader.fileSize());
    std::vector<std::string> contents;
    std::size_t pieces = 0;
    for (const PackageEntry& e : reader.entries()) {
        std::string out;
        std::uint64_t size = 0;
        // The piece is copied into out, so nothing refers to the view once the callback has
        // returned.
        Status st = reader.inflate(
            e,
            [&](std::string_view piece) {
                out.append(piece);
                ++pieces;
                return true;
            },
            &size);
        ASSERT_TRUE(st.ok()) << e.name << ": " << st.message();
        EXPECT_EQ(size, out.size());
        contents.push_back(out);
    }
    EXPECT_EQ(contents, (std::vector<std::string>{"hello", big, ""}));
    // Three entries handed over whole would make at most three pieces, so a higher count proves
    // that one was split.
    EXPECT_GT(pieces, 3u) << "a large entry arrives in several pieces";
}

TEST(PackageWriterReader, WrittenFileFollowsTheDocumentedLayout) {
    // Checked with plain zlib and byte arithmetic, not with our reader.
    TempDir dir;
    PackageWriter writer(dir.file("p.bxp4"));
    ASSERT_TRUE(writer.addBytes("a\\one.txt", "first entry").ok());
    ASSERT_TRUE(writer.addBytes("two.txt", std::string(5000, 'z')).ok());
    ASSERT_TRUE(writer.finish().ok());
    const std::string bytes = readFile(dir.file("p.bxp4"));

    ASSERT_GE(bytes.size(), 4u);
    // The step through unsigned char matters where char is signed: a byte 0x90 would otherwise
    // widen to 0xFFFFFF90 and spoil the other bytes when they are combined.
    auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[i])); };
    const std::uint32_t n = u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
    const std::string index = bytes.substr(4, n);
    const std::size_t tilde1 = index.find('~'), eol1 = index.find("\r\n");
    // The second line break is searched from eol1 + 2, past the first one, or the same break would
    // be found again.
    const std::size_t tilde2 = index.find('~', eol1), eol2 = index.find("\r\n", eol1 + 2);
    ASSERT_NE(eol2, std::string::npos);
    EXPECT_EQ(eol2 + 2, index.size());
    EXPECT_EQ(index.substr(0, tilde1), "a\\one.txt");
    EXPECT_EQ(index.substr(eol1 + 2, tilde2 - eol1 - 2), "two.txt");
    // The digits lie between the tilde and the line break. With a two-digit size the tilde is at 9
    // and the break at 12, so 12 - 9 - 1 = 2 characters are taken.
    const std::size_t size1 = std::stoul(index.substr(tilde1 + 1, eol1 - tilde1 - 1));
    const std::size_t size2 = std::stoul(index.substr(tilde2 + 1, eol2 - tilde2 - 1));
    // Length field, index and both streams must account for the whole file, with no gap or
    // trailer.
    EXPECT_EQ(4 + n + size1 + size2, bytes.size());

    // uncompress takes the buffer's capacity in len and returns the real length there. 10000 bytes
    // hold either text, the longer being 5000. A failure gives an empty string, which matches
    // neither expected text.
    auto inflateWithZlib = [](const std::string& z) {
        std::string out(10000, '\0');
        uLongf len = out.size();
        int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                            reinterpret_cast<const Bytef*>(z.data()), z.size());
        out.resize(rc == Z_OK ? len : 0);
        return out;
    };
    EXPECT_EQ(inflateWithZlib(bytes.substr(4 + n, size1)), "first entry");
    EXPECT_EQ(inflateWithZlib(bytes.substr(4 + n + size1, size2)), std::string(5000, 'z'));
}

TEST(PackageWriterReader, WriterRefusesBadNamesAndLeavesNoFilesBehind) {
    TempDir dir;
    {
        // finish() is not called in this block. The writer is destroyed at its end, before the
        // directory is examined, so cleaning up is left to the destructor.
        PackageWriter writer(dir.file("p.bxp4"));
        Status st = writer.addBytes("..\\escape.txt", "x");
        EXPECT_EQ(st.code(), ErrorCode::UnsafeEntry);
        // The name is acceptable here; the unreadable source is what fails, and it is reported as
        // Disk even after the earlier refusal.
        st = writer.addFile("missing.txt", dir.file("does-not-exist"));
        EXPECT_EQ(st.code(), ErrorCode::Disk);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no spool or partial file stays";
}

TEST(PackageWriterReader, WriterRefusesEntriesThatCollideOnInstallation) {
    TempDir dir;
    {
        PackageWriter writer(dir.file("p.bxp4"));
        ASSERT_TRUE(writer.addBytes("docs\\Read.TXT", "one").ok());
        // Each name is valid by itself, so both additions succeed and the collision comes to light
        // in finish().
        ASSERT_TRUE(writer.addBytes("docs/read.txt", "two").ok());
        Status st = writer.finish();
        EXPECT_EQ(st.code(), ErrorCode::UnsafeEntry);
        EXPECT_NE(st.message().find("docs/read.txt"), std::string::npos) << st.message();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no package, spool or partial file";
}

TEST(InflateZlib, RejectsStreamsThatStopShortOrRunOn) {
    std::string good = MakePackageBytes({{"x", "payload"}});
    std::vector<PackageEntry> entries;
    // The first byte alone serves as the index length, which holds because this one-line index is
    // far shorter than 256 bytes. Offset 0 will do, as only the compressed size is used.
    ASSERT_TRUE(
        ParsePackageIndex(good.substr(4, static_cast<unsigned char>(good[0])), 0, entries).ok());
    // With a single entry, its stream is the tail of the package.
    std::string stream = good.substr(good.size() - entries[0].compressedSize);
    std::string out;

    ASSERT_TRUE(InflateZlib(stream, out).ok());
    EXPECT_EQ(out, "payload");
    // A zlib stream ends in a 4-byte checksum. Cutting 3 bytes leaves the compressed data whole
    // but the checksum incomplete, and that must still count as an error.
    EXPECT_EQ(InflateZlib(stream.substr(0, stream.size() - 3), out).code(), ErrorCode::Format);
    EXPECT_EQ(InflateZlib(stream + "tail", out).code(), ErrorCode::Format);
    EXPECT_EQ(InflateZlib("not zlib at all", out).code(), ErrorCode::Format);
}

// The installer and `bxp verify` go on after a damaged entry (Format) but stop
// when the file itself cannot be read (Disk); the two must not be confused.
TEST(PackageWriterReader, ADamagedEntryIsFormatAFileThatShrankIsDisk) {
    TempDir dir;
    const std::string path = dir.file("p.bxp4");
    {
        // Noise first, so that the entries looked at lie beyond what the
        // reader's stream has buffered since open().
        PackageWriter writer(path);
        ASSERT_TRUE(writer.addBytes("noise.bin", mixedBytes(200'000, 3)).ok());
        ASSERT_TRUE(writer.addBytes("a.txt", std::string(4000, 'a')).ok());
        ASSERT_TRUE(writer.addBytes("b.bin", mixedBytes(200'000, 5)).ok());
        ASSERT_TRUE(writer.finish().ok());
    }
    std::string bytes = readFile(path);
    PackageReader reader;
    // Opened before the damage is done, so the reader works with the index of the intact package.
    ASSERT_TRUE(reader.open(path).ok());
    const PackageEntry damagedEntry = reader.entries()[1];
    bytes[damagedEntry.offset] = '\xFF'; // no zlib header any more
    // The 10 missing bytes belong to b.bin, the last entry, and a.txt keeps its full length. One
    // rewrite thus sets up both failures: bad data that can be read, and data that is no longer
    // there.
    writeFile(path, bytes.substr(0, bytes.size() - 10));
    auto ignore = [](std::string_view) { return true; };

    const Status damaged = reader.inflate(damagedEntry, ignore);
    EXPECT_EQ(damaged.code(), ErrorCode::Format) << damaged.message();
    const Status shrunk = reader.inflate(reader.entries()[2], ignore);
    EXPECT_EQ(shrunk.code(), ErrorCode::Disk) << shrunk.message();
}

// ---------------------------------------------------------------- inflate limit

constexpr std::uint64_t MiB = 1024 * 1024;

struct LimitCase {
    std::uint64_t compressed;
    std::uint64_t inflated;
    bool allowed;
};

TEST(InflateLimit, StopsOnlyPast64MiBAtMoreThan200TimesTheCompressedSize) {
    // An entry is refused only if it passes both bounds. In the UINT64_MAX row, a plain 64-bit
    // multiplication by 200 would wrap to 2^64 - 200, which is below the inflated size, and the
    // entry would be refused wrongly.
    const LimitCase cases[] = {
        {1, 64 * MiB, true},            // any ratio up to 64 MiB
        {1, 64 * MiB + 1, false},       // past it at a huge ratio
        {MiB, 200 * MiB, true},         // exactly 200 times
        {MiB, 200 * MiB + 1, false},    // just past 200 times
        {2 * MiB, 2048 * MiB, false},   // the 2 MB package writing 2 GiB
        {UINT64_MAX, UINT64_MAX, true}, // no overflow of the product
        {0, 64 * MiB + 1, false},       // an empty claim
    };
    for (const LimitCase& c : cases)
        EXPECT_EQ(CheckInflateLimit(c.compressed, c.inflated).ok(), c.allowed)
            << c.compressed << " -> " << c.inflated;
}

TEST(FreeSpaceGuard, FreeSpaceNeverFallsBelow256MiB) {
    // 300 - 44 leaves exactly 256 MiB, which is still allowed; one byte more is not. When less
    // than 256 MiB is free to begin with, even a write of zero bytes is refused, and an unsigned
    // subtraction of the reserve would wrap to a huge allowance.
    EXPECT_TRUE(CheckFreeSpace(300 * MiB, 44 * MiB).ok());
    EXPECT_FALSE(CheckFreeSpace(300 * MiB, 44 * MiB + 1).ok());
    EXPECT_FALSE(CheckFreeSpace(100 * MiB, 1).ok());
    EXPECT_FALSE(CheckFreeSpace(0, 0).ok());
}

TEST(FreeSpaceGuard, ARefusedWriteIsADiskFailureThatSaysHowMuchIsLeft) {
    // The extra byte shows that the free space is rounded down to whole MiB in the message. The
    // text is compared in full, so a change of wording has to be made here as well.
    const Status refused = CheckFreeSpace(100 * MiB + 1, 1);
    EXPECT_EQ(refused.code(), ErrorCode::Disk);
    EXPECT_EQ(refused.message(),
              "not enough free space: writing on would leave less than 256 MiB free (100 MiB "
              "free now)");
}

TEST(InflateLimit, TheReaderStopsAnEntryAtTheLimitBeforeHandingItOver) {
    TempDir dir;
    const std::string path = dir.file("bomb.bxp4");
    {
        PackageWriter writer(path);
        ASSERT_TRUE(writer.addBytes("small.txt", "small").ok());
        // Zeros shrink by a factor of about 1000 under deflate, so this entry passes the ratio
        // bound as well as the free allowance.
        ASSERT_TRUE(writer.addBytes("bomb.wav", std::string(InflateFreeBytes + MiB, '\0')).ok());
        ASSERT_TRUE(writer.finish().ok());
    }
    PackageReader reader;
    ASSERT_TRUE(reader.open(path).ok());
    std::uint64_t handedOver = 0;
    auto count = [&](std::string_view piece) {
        handedOver += piece.size();
        return true;
    };
    EXPECT_TRUE(reader.inflate(reader.entries()[0], count).ok());
    // Starts again from zero so that the bytes of small.txt do not count towards the second entry.
    handedOver = 0;
    const Status st = reader.inflate(reader.entries()[1], count);
    EXPECT_EQ(st.code(), ErrorCode::TooLarge) << st.message();
    // Data up to the allowance may already have reached the callback when the entry is refused;
    // the piece that would cross it must not.
    EXPECT_LE(handedOver, InflateFreeBytes);
}

} // namespace
