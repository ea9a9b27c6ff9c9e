#include "BxpCommandLine.h"
#include "LocalCa.h"
#include "base/PrintableText.h"
#include "install/elevated/UpdateSignature.h"
#include "install/package/PackageReader.h"
#include "install/package/PackageSums.h"
#include "install/package/PackageWriter.h"

#include "DigestOf.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>

using namespace pelorin::base;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace {

struct BxpRun {
    int status;
    std::string out;
    std::string err;
};

BxpRun bxpRun(std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = bxp::runBxp(args, out, err);
    return {status, out.str(), err.str()};
}

std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (i / 65536) % 3 == 0 ? static_cast<char>(x >> 16) : static_cast<char>(i % 251);
    }
    return s;
}

// Every regular file below root, relative path -> content.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).generic_string()] = readFile(e.path().string());
    return files;
}

TEST(Bxp, PackVerifyUnpackRoundTripsNestedEmptyAndLargeFiles) {
    TempDir dir;
    writeFile(dir.file("in/top.txt"), "top level");
    writeFile(dir.file("in/a/b/c/deep.txt"), "three folders down");
    writeFile(dir.file("in/empty.dat"), "");
    writeFile(dir.file("in/data/sounds/Kick CS 01 _s.raw"), patterned(3 * 1024 * 1024));

    BxpRun pack = bxpRun({"pack", dir.file("in"), dir.file("out.bxp4")});
    ASSERT_EQ(pack.status, 0) << pack.err;
    BxpRun verify = bxpRun({"verify", dir.file("out.bxp4")});
    EXPECT_EQ(verify.status, 0) << verify.err;
    BxpRun list = bxpRun({"list", dir.file("out.bxp4")});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("\ta\\b\\c\\deep.txt\n"), std::string::npos)
        << "names use \\ separators:\n"
        << list.out;
    EXPECT_NE(list.out.find("\tdata\\sounds\\Kick CS 01 _s.raw\n"), std::string::npos);
    BxpRun unpack = bxpRun({"unpack", dir.file("out.bxp4"), dir.file("back")});
    ASSERT_EQ(unpack.status, 0) << unpack.err;

    EXPECT_EQ(tree(dir.file("back")), tree(dir.file("in")));
}

TEST(Bxp, PackWritesEntrySumsThatVerifyAndPrintsTheDigestForTheManifest) {
    TempDir dir;
    writeFile(dir.file("in/a.txt"), "first");
    writeFile(dir.file("in/b/c.raw"), patterned(300000));

    BxpRun pack = bxpRun({"pack", dir.file("in"), dir.file("out.bxp4")});
    ASSERT_EQ(pack.status, 0) << pack.err;
    const std::string sums = readFile(dir.file("out.bxp4.sums"));
    Result<std::vector<EntrySum>> actual = SumPackageFile(dir.file("out.bxp4"));
    ASSERT_TRUE(actual.ok()) << actual.message();
    EXPECT_EQ(sums, PackageSumsText(actual.value()));
    ASSERT_EQ(actual.value().size(), 2u);
    EXPECT_EQ(actual.value()[0].sha256.size(), 64u);
    EXPECT_NE(
        pack.out.find("\nEntrySums " + DigestOf(sums) + "  " + dir.file("out.bxp4.sums") + "\n"),
        std::string::npos)
        << pack.out;

    BxpRun verify = bxpRun({"verify", dir.file("out.bxp4")});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_NE(verify.out.find("holds the sums of all 2 entries"), std::string::npos) << verify.out;
}

// Sums that do not describe their package: verify names what disagrees.
struct SumsDamage {
    const char* name;
    std::function<std::string(const std::string& sums)> damage;
    const char* named;
};

void PrintTo(const SumsDamage& c, std::ostream* os) {
    *os << c.name;
}

class BxpVerifySums : public testing::TestWithParam<SumsDamage> {};

TEST_P(BxpVerifySums, FailsAndNamesWhatDisagrees) {
    TempDir dir;
    writeFile(dir.file("in/first.txt"), std::string(3000, 'a'));
    writeFile(dir.file("in/second.txt"), patterned(20000));
    ASSERT_EQ(bxpRun({"pack", dir.file("in"), dir.file("p.bxp4")}).status, 0);
    writeFile(dir.file("other.sums"), GetParam().damage(readFile(dir.file("p.bxp4.sums"))));

    BxpRun verify = bxpRun({"verify", dir.file("p.bxp4"), dir.file("other.sums")});

    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.err.find(GetParam().named), std::string::npos) << verify.err;
}

INSTANTIATE_TEST_SUITE_P(
    Sums, BxpVerifySums,
    testing::Values(SumsDamage{"ADigestOfAnotherStream",
                               [](std::string s) {
                                   const std::size_t last = s.rfind('\n', s.size() - 2);
                                   s[last + 10] = s[last + 10] == 'a' ? 'b' : 'a';
                                   return s;
                               },
                               "second.txt\": its stream's SHA-256 is"},
                    SumsDamage{"ALineMissing",
                               [](std::string s) { return s.substr(0, s.find('\n') + 1); },
                               "the sums have 1 lines, the package 2 entries"},
                    SumsDamage{"AnotherSize",
                               [](std::string s) {
                                   // The second stream starts one byte later.
                                   const std::size_t second = s.find('\n') + 1;
                                   const std::size_t space = s.find(' ', second);
                                   const std::uint64_t at =
                                       std::stoull(s.substr(second, space - second));
                                   const std::size_t firstSpace = s.find(' ');
                                   const std::size_t sizeEnd = s.find(' ', firstSpace + 1);
                                   const std::uint64_t size = std::stoull(
                                       s.substr(firstSpace + 1, sizeEnd - firstSpace - 1));
                                   return s.substr(0, firstSpace + 1) + std::to_string(size + 1) +
                                          s.substr(sizeEnd, second - sizeEnd) +
                                          std::to_string(at + 1) + s.substr(space);
                               },
                               "first.txt\": the sums name"},
                    SumsDamage{"NotSums", [](const std::string&) { return std::string("hello\n"); },
                               "sums line 1 is not OFFSET SIZE SHA256"}),
    [](const testing::TestParamInfo<SumsDamage>& info) { return info.param.name; });

TEST(Bxp, DiffCountsTheSumsTheIndexAndTheChangedStreamsAdjacentOnesJoined) {
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d", "e"})
        writeFile(dir.file(std::string("old/") + name + ".raw"), patterned(40000) + name);
    std::filesystem::copy(dir.file("old"), dir.file("new"));
    writeFile(dir.file("new/b.raw"), patterned(40000) + "B changed");
    writeFile(dir.file("new/c.raw"), patterned(40000) + "C");
    writeFile(dir.file("new/e.raw"), patterned(30000));
    ASSERT_EQ(bxpRun({"pack", dir.file("old"), dir.file("old.bxp4")}).status, 0);
    ASSERT_EQ(bxpRun({"pack", dir.file("new"), dir.file("new.bxp4")}).status, 0);
    PackageReader fresh;
    ASSERT_TRUE(fresh.open(dir.file("new.bxp4")).ok());
    const auto& e = fresh.entries();
    const std::uint64_t streams = e[1].compressedSize + e[2].compressedSize + e[4].compressedSize;
    const std::uint64_t fetched =
        readFile(dir.file("new.bxp4.sums")).size() + e[0].offset + streams;

    BxpRun diff = bxpRun({"diff", dir.file("old.bxp4"), dir.file("new.bxp4")});
    BxpRun same = bxpRun({"diff", dir.file("new.bxp4"), dir.file("new.bxp4")});

    ASSERT_EQ(diff.status, 0) << diff.err;
    EXPECT_EQ(diff.out.rfind("fetch " + std::to_string(fetched) + " of " +
                                 std::to_string(fresh.fileSize()) + " bytes (",
                             0),
              0u)
        << diff.out;
    EXPECT_NE(diff.out.find(" of header and index, " + std::to_string(streams) +
                            " of 3 of 5 entries in 2 ranges; "),
              std::string::npos)
        << diff.out;
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find(", 0 of 0 of 5 entries in 0 ranges; "), std::string::npos) << same.out;
}

TEST(Bxp, PackLeavesOutFinderFilesAndLinks) {
    // The manager skips ".DS_Store" entries without moving its read position,
    // so a packed one would corrupt every entry after it.
    TempDir dir;
    writeFile(dir.file("in/keep.txt"), "keep");
    writeFile(dir.file("in/.DS_Store"), "finder");
    writeFile(dir.file("in/sub/.DS_Store"), "finder");
    writeFile(dir.file("outside.txt"), "outside");
    fs::create_symlink(dir.file("outside.txt"), dir.file("in/link.txt"));

    BxpRun pack = bxpRun({"pack", dir.file("in"), dir.file("out.bxp4")});
    ASSERT_EQ(pack.status, 0) << pack.err;
    BxpRun list = bxpRun({"list", dir.file("out.bxp4")});
    EXPECT_NE(list.out.find("\tkeep.txt\n"), std::string::npos);
    EXPECT_EQ(list.out.find("DS_Store"), std::string::npos);
    EXPECT_EQ(list.out.find("link.txt"), std::string::npos);
    EXPECT_NE(list.out.find("1 entries"), std::string::npos);
    EXPECT_NE(pack.err.find("link.txt"), std::string::npos) << "each skipped file is named";
}

TEST(Bxp, PackRefusesToWriteInsideTheFolderItPacks) {
    TempDir dir;
    writeFile(dir.file("in/a.txt"), "a");
    BxpRun pack = bxpRun({"pack", dir.file("in"), dir.file("in/self.bxp4")});
    EXPECT_EQ(pack.status, 1);
    EXPECT_FALSE(fs::exists(dir.file("in/self.bxp4")));
}

// A package of three entries, and where each one's bytes lie.
struct Sample {
    std::string bytes;
    std::size_t dataStart;
    std::vector<std::size_t> sizes;
};

Sample samplePackage() {
    std::vector<std::pair<std::string, std::string>> entries = {
        {"first.txt", std::string(3000, 'a')},
        {"second.txt", patterned(20000)},
        {"third.txt", "third"}};
    Sample s{MakePackageBytes(entries), 0, {}};
    std::uint32_t n =
        static_cast<unsigned char>(s.bytes[0]) | static_cast<unsigned char>(s.bytes[1]) << 8;
    std::vector<PackageEntry> parsed;
    EXPECT_TRUE(ParsePackageIndex(s.bytes.substr(4, n), 4 + n, parsed).ok());
    s.dataStart = 4 + n;
    for (const PackageEntry& e : parsed)
        s.sizes.push_back(e.compressedSize);
    return s;
}

std::string withIndex(const std::string& index, const std::string& data) {
    std::string len(4, '\0');
    for (int i = 0; i < 4; ++i)
        len[i] = static_cast<char>(index.size() >> (8 * i));
    return len + index + data;
}

struct Damage {
    const char* name;
    std::function<std::string(const Sample&)> make;
    const char* named; // entry the report must name, or "" when the whole file is bad
};

// Parameters print as their case name in test output.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class BxpVerifyDamage : public testing::TestWithParam<Damage> {};

TEST_P(BxpVerifyDamage, IsReportedWithAFailingExitStatus) {
    TempDir dir;
    const Damage& d = GetParam();
    writeFile(dir.file("p.bxp4"), d.make(samplePackage()));

    BxpRun verify = bxpRun({"verify", dir.file("p.bxp4")});

    EXPECT_EQ(verify.status, 1);
    EXPECT_FALSE(verify.err.empty());
    if (*d.named) {
        EXPECT_NE(verify.err.find(d.named), std::string::npos) << verify.err;
        for (const char* other : {"first.txt", "second.txt", "third.txt"}) {
            if (std::string(other) != d.named) {
                EXPECT_EQ(verify.err.find(other), std::string::npos)
                    << "only the damaged entry is named: " << verify.err;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, BxpVerifyDamage,
    testing::Values(
        Damage{"FlippedByteInTheMiddleEntry",
               [](const Sample& s) {
                   std::string b = s.bytes;
                   b[s.dataStart + s.sizes[0] + s.sizes[1] / 2] ^= 0x55;
                   return b;
               },
               "second.txt"},
        Damage{"WrongChecksumInTheFirstEntry",
               [](const Sample& s) {
                   std::string b = s.bytes;
                   // the zlib stream ends in the Adler-32 of its content
                   b.replace(s.dataStart + s.sizes[0] - 4, 4, "\0\0\0\0", 4);
                   return b;
               },
               "first.txt"},
        Damage{"FileEndsInsideTheLastEntry",
               [](const Sample& s) { return s.bytes.substr(0, s.bytes.size() - 2); }, ""},
        Damage{"BytesAfterTheLastEntry", [](const Sample& s) { return s.bytes + "junk"; }, ""},
        Damage{"IndexLongerThanTheFile",
               [](const Sample& s) {
                   std::string b = s.bytes;
                   b[2] = 0x10;
                   return b;
               },
               ""},
        Damage{"NegativeIndexLength",
               [](const Sample& s) {
                   std::string b = s.bytes;
                   b[3] = static_cast<char>(0x80);
                   return b;
               },
               ""},
        Damage{
            "IndexLineWithoutSize",
            [](const Sample& s) { return withIndex("first.txt\r\n", s.bytes.substr(s.dataStart)); },
            ""},
        Damage{"ShorterThanTheHeader", [](const Sample&) { return std::string("ab"); }, ""}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// A few kilobytes that inflate past the limit are a damaged entry to verify,
// not gigabytes to inflate.
TEST(Bxp, VerifyReportsAnEntryInflatingPastTheLimit) {
    TempDir dir;
    writeFile(dir.file("p.bxp4"),
              MakePackageBytes({{"ok.txt", "x"}, {"bomb.wav", std::string(70u << 20, '\0')}}));

    BxpRun verify = bxpRun({"verify", dir.file("p.bxp4")});

    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.err.find("bomb.wav: inflates past 64 MiB"), std::string::npos) << verify.err;
    EXPECT_EQ(verify.err.find("ok.txt"), std::string::npos) << verify.err;
}

TEST(Bxp, UnpackRefusesNamesThatLeaveTheTargetFolder) {
    TempDir dir;
    writeFile(dir.file("evil.bxp4"), MakePackageBytes({{"..\\..\\escaped.txt", "gotcha"}}));
    BxpRun unpack = bxpRun({"unpack", dir.file("evil.bxp4"), dir.file("a/b")});
    EXPECT_EQ(unpack.status, 1);
    EXPECT_FALSE(fs::exists(dir.file("escaped.txt")));
}

// Packages whose names the installer must never write: verify fails them and
// unpack refuses them before writing a single file, through the one check
// both share.
struct HostileNames {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* named; // the report names this entry (as printed)
};

// Parameters print as their case name in test output.
void PrintTo(const HostileNames& c, std::ostream* os) {
    *os << c.name;
}

class BxpHostileNames : public testing::TestWithParam<HostileNames> {};

TEST_P(BxpHostileNames, VerifyFailsAndUnpackWritesNothing) {
    TempDir dir;
    const HostileNames& c = GetParam();
    writeFile(dir.file("p.bxp4"), MakePackageBytes(c.entries));

    BxpRun verify = bxpRun({"verify", dir.file("p.bxp4")});
    BxpRun unpack = bxpRun({"unpack", dir.file("p.bxp4"), dir.file("out/target")});

    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.err.find(c.named), std::string::npos) << verify.err;
    EXPECT_EQ(unpack.status, 1);
    EXPECT_NE(unpack.err.find(c.named), std::string::npos) << unpack.err;
    EXPECT_TRUE(!fs::exists(dir.file("out")) || tree(dir.file("out")).empty())
        << "nothing is unpacked";
    EXPECT_FALSE(fs::exists(dir.file("escaped.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Packages, BxpHostileNames,
    testing::Values(
        HostileNames{"ParentElements",
                     {{"ok.txt", "x"}, {"..\\..\\escaped.txt", "x"}},
                     "..\\..\\escaped.txt"},
        HostileNames{"AbsolutePath", {{"/tmp/absolute.txt", "x"}}, "/tmp/absolute.txt"},
        HostileNames{"ControlCharacter", {{"a\x1b[2J.txt", "x"}}, "a\\x1B[2J.txt"},
        HostileNames{"SameNameTwice", {{"a\\b.txt", "one"}, {"a\\b.txt", "two"}}, "a\\b.txt"},
        HostileNames{"SeparatorStyle", {{"a\\b.txt", "one"}, {"a/b.txt", "two"}}, "a/b.txt"},
        HostileNames{
            "ExtensionCase", {{"x\\Readme.TXT", "one"}, {"x\\Readme.txt", "two"}}, "x\\Readme.txt"},
        HostileNames{"FolderCase", {{"Docs\\a.txt", "one"}, {"docs\\a.txt", "two"}}, "docs\\a.txt"},
        HostileNames{"FileWhereAFolderIsNeeded", {{"a\\b.txt", "one"}, {"A", "two"}}, "a\\b.txt"}),
    [](const testing::TestParamInfo<HostileNames>& info) { return info.param.name; });

// A link already in the target folder, planted before unpacking; outside the
// target lies what it leads to.
struct PlantedLink {
    const char* name;
    const char* linkPath;   // below target
    const char* linkTarget; // below outside
    const char* entry;      // the entry that would write through it
};

// Parameters print as their case name in test output.
void PrintTo(const PlantedLink& c, std::ostream* os) {
    *os << c.name;
}

class BxpUnpackLinks : public testing::TestWithParam<PlantedLink> {};

TEST_P(BxpUnpackLinks, AreRefusedNeverFollowed) {
    TempDir dir;
    const PlantedLink& c = GetParam();
    writeFile(dir.file("outside/victim.txt"), "untouched");
    fs::create_directories(fs::path(dir.file("target/" + std::string(c.linkPath))).parent_path());
    fs::create_symlink(dir.file("outside/" + std::string(c.linkTarget)),
                       dir.file("target/" + std::string(c.linkPath)));
    writeFile(dir.file("p.bxp4"), MakePackageBytes({{c.entry, "written through a link"}}));
    const auto before = tree(dir.file("outside"));

    BxpRun unpack = bxpRun({"unpack", dir.file("p.bxp4"), dir.file("target")});

    EXPECT_EQ(unpack.status, 1);
    EXPECT_NE(unpack.err.find(c.entry), std::string::npos) << "names the entry: " << unpack.err;
    EXPECT_NE(unpack.err.find("symbolic link"), std::string::npos) << unpack.err;
    EXPECT_EQ(tree(dir.file("outside")), before);
    EXPECT_TRUE(fs::is_symlink(dir.file("target/" + std::string(c.linkPath))));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, BxpUnpackLinks,
    testing::Values(PlantedLink{"FolderLink", "sub", "", "sub\\victim.txt"},
                    PlantedLink{"FolderLinkDeeper", "a/b", "", "a\\b\\c\\new.txt"},
                    PlantedLink{"FileLink", "file.txt", "victim.txt", "file.txt"},
                    PlantedLink{"DanglingFileLink", "file.txt", "created.txt", "file.txt"}),
    [](const testing::TestParamInfo<PlantedLink>& info) { return info.param.name; });

TEST(Bxp, UnpackReplacesAHardLinkInsteadOfWritingIntoItsFile) {
    TempDir dir;
    writeFile(dir.file("outside/victim.txt"), "untouched");
    fs::create_directories(dir.file("target"));
    fs::create_hard_link(dir.file("outside/victim.txt"), dir.file("target/h.txt"));
    writeFile(dir.file("p.bxp4"), MakePackageBytes({{"h.txt", "from the package"}}));

    BxpRun unpack = bxpRun({"unpack", dir.file("p.bxp4"), dir.file("target")});

    ASSERT_EQ(unpack.status, 0) << unpack.err;
    EXPECT_EQ(readFile(dir.file("target/h.txt")), "from the package");
    EXPECT_EQ(readFile(dir.file("outside/victim.txt")), "untouched");
    EXPECT_EQ(tree(dir.file("target")).size(), 1u) << "no temporary file stays behind";
}

TEST(Bxp, PackRefusesAFolderWhoseNamesCollideOnInstallation) {
    TempDir dir;
    writeFile(dir.file("in/Read.txt"), "one");
    writeFile(dir.file("in/read.TXT"), "two");
    BxpRun pack = bxpRun({"pack", dir.file("in"), dir.file("out.bxp4")});
    EXPECT_EQ(pack.status, 1);
    EXPECT_NE(pack.err.find("read.TXT"), std::string::npos) << pack.err;
    EXPECT_FALSE(fs::exists(dir.file("out.bxp4")));
}

TEST(Bxp, ListShowsControlCharactersEscaped) {
    TempDir dir;
    writeFile(dir.file("p.bxp4"), MakePackageBytes({{"red\x1b[31m.txt", "x"},
                                                    {"bell\a\x7f.txt", "x"},
                                                    {"csi\xc2\x9b"
                                                     "2J.txt",
                                                     "x"},
                                                    {"Kl\xc3\xa4nge\\ok.txt", "x"}}));

    BxpRun list = bxpRun({"list", dir.file("p.bxp4")});

    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\tred\\x1B[31m.txt\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\tbell\\x07\\x7F.txt\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\tcsi\\xC2\\x9B2J.txt\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\tKl\xc3\xa4nge\\ok.txt\n"), std::string::npos) << "letters stay";
    for (char c : list.out)
        EXPECT_TRUE(c == '\t' || c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

struct PrintableCase {
    const char* name;
    std::string text;
    std::string printed;
};

// Parameters print as their case name in test output.
void PrintTo(const PrintableCase& c, std::ostream* os) {
    *os << c.name;
}

class PrintableTextTest : public testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTextTest, EscapesWhatATerminalWouldActOn) {
    EXPECT_EQ(PrintableText(GetParam().text), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTextTest,
    testing::Values(
        PrintableCase{"PlainNameWithSeparators", "data\\sounds\\Kick CS 01 _s.raw",
                      "data\\sounds\\Kick CS 01 _s.raw"},
        PrintableCase{"LettersBeyondAscii", "Kl\xc3\xa4nge \xe2\x82\xac \xf0\x9f\x8e\xb9",
                      "Kl\xc3\xa4nge \xe2\x82\xac \xf0\x9f\x8e\xb9"},
        PrintableCase{"C0Controls", std::string("a\0b\r\n\t", 6), "a\\x00b\\x0D\\x0A\\x09"},
        PrintableCase{"Delete", "a\x7f", "a\\x7F"},
        PrintableCase{"C1ControlEncoded",
                      "\xc2\x9b"
                      "31m",
                      "\\xC2\\x9B31m"},
        PrintableCase{"RightToLeftOverride",
                      "txt.\xe2\x80\xae"
                      "exe",
                      "txt.\\xE2\\x80\\xAEexe"},
        PrintableCase{"LoneContinuationByte", "a\x80z", "a\\x80z"},
        PrintableCase{"CutSequence", "a\xe2\x82", "a\\xE2\\x82"},
        PrintableCase{"OverlongSlash", "\xc0\xaf", "\\xC0\\xAF"},
        PrintableCase{"EncodedSurrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"}),
    [](const testing::TestParamInfo<PrintableCase>& info) { return info.param.name; });

TEST(Bxp, HeaderClaimingAHugeIndexIsRefusedBeforeItIsRead) {
    // A sparse file as long as the index it claims: only the limit stops the
    // reader from allocating and reading 200 MiB of empty entries.
    TempDir dir;
    const std::uint32_t claimed = 200u * 1024 * 1024;
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<char>(claimed >> (8 * i));
    writeFile(dir.file("huge.bxp4"), header);
    fs::resize_file(dir.file("huge.bxp4"), 4 + std::uintmax_t{claimed});

    for (const char* cmd : {"list", "verify"}) {
        BxpRun r = bxpRun({cmd, dir.file("huge.bxp4")});
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_NE(r.err.find("over the limit"), std::string::npos) << cmd << ": " << r.err;
    }
}

TEST(Bxp, WrongCommandLinesGetTheUsageAndStatusTwo) {
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"pack", "only-one"},
                                          {"diff", "only-one"},
                                          {"verify", "a", "b", "c"},
                                          {"frobnicate", "x"},
                                          {"keygen"},
                                          {"sign"},
                                          {"sign", "--key", "k.pem"},
                                          {"sign", "a.zip", "b.zip"},
                                          {"sign", "--key", "k.pem", "a.zip"},
                                          {"sign", "--version", "1.2.8"},
                                          {"sign", "--version", "1", "--version", "2", "a.zip"}}) {
        BxpRun r = bxpRun(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage"), std::string::npos);
    }
}

// Sets the process's umask for one test and puts the old one back.
class ScopedUmask final {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

// The public key keygen printed, without its line break.
std::string keygen(const std::string& keyFile) {
    BxpRun r = bxpRun({"keygen", keyFile});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 45u) << "base64 of 32 bytes and a line break: " << r.out;
    return r.out.substr(0, r.out.find('\n'));
}

TEST(Bxp, KeygenWritesAKeyOnlyItsOwnerCanReadWhateverTheUmask) {
    TempDir dir;
    {
        // With no umask, only the mode the file is created with protects it.
        ScopedUmask open(0);
        keygen(dir.file("update-key.pem"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("update-key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(dir.file("update-key.pem")).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
}

struct KeygenTarget {
    const char* name;
    std::function<void(const TempDir&)> plant; // puts something at dir/key.pem
};

void PrintTo(const KeygenTarget& c, std::ostream* os) {
    *os << c.name;
}

class BxpKeygenRefuses : public testing::TestWithParam<KeygenTarget> {};

TEST_P(BxpKeygenRefuses, ToWriteWhereAnythingIsAlready) {
    TempDir dir;
    writeFile(dir.file("other.txt"), "someone else's file");
    GetParam().plant(dir);
    const fs::file_type planted = fs::symlink_status(dir.file("key.pem")).type();

    BxpRun r = bxpRun({"keygen", dir.file("key.pem")});

    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no public key of a key that was not kept";
    EXPECT_EQ(fs::symlink_status(dir.file("key.pem")).type(), planted);
    if (planted == fs::file_type::regular) {
        EXPECT_EQ(readFile(dir.file("key.pem")), "the older key");
    }
    EXPECT_EQ(readFile(dir.file("other.txt")), "someone else's file");
    EXPECT_FALSE(fs::exists(dir.file("missing.txt"))) << "nothing written through a link";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, BxpKeygenRefuses,
    testing::Values(KeygenTarget{"AnOlderKey",
                                 [](const TempDir& dir) {
                                     writeFile(dir.file("key.pem"), "the older key");
                                 }},
                    KeygenTarget{"LinkToAFile",
                                 [](const TempDir& dir) {
                                     fs::create_symlink(dir.file("other.txt"), dir.file("key.pem"));
                                 }},
                    KeygenTarget{"DanglingLink",
                                 [](const TempDir& dir) {
                                     fs::create_symlink(dir.file("missing.txt"),
                                                        dir.file("key.pem"));
                                 }}),
    [](const testing::TestParamInfo<KeygenTarget>& info) { return std::string(info.param.name); });

TEST(Bxp, SignedArchivePassesTheManagersCheckAndOnlyWithItsKey) {
    TempDir dir;
    const std::string publicKey = keygen(dir.file("vendor.pem"));
    const std::string otherKey = keygen(dir.file("other.pem"));
    writeFile(dir.file("pl4_man.zip"), patterned(200000));

    BxpRun r = bxpRun(
        {"sign", "--key", dir.file("vendor.pem"), "--version", "1.2.8", dir.file("pl4_man.zip")});

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(publicKey), std::string::npos) << "names the key it signed with";
    const std::string signature = readFile(dir.file("pl4_man.zip.sig"));
    EXPECT_EQ(signature.size(), 89u) << "base64 of 64 bytes and a line break";
    EXPECT_EQ(signature.back(), '\n');
    const Status good =
        VerifyUpdateSignature(dir.file("pl4_man.zip"), "1.2.8", signature, publicKey);
    EXPECT_TRUE(good.ok()) << good.message();
    const Status other =
        VerifyUpdateSignature(dir.file("pl4_man.zip"), "1.2.8", signature, otherKey);
    EXPECT_EQ(other.message(), "the signature does not match the archive");
    const Status newer =
        VerifyUpdateSignature(dir.file("pl4_man.zip"), "1.2.9", signature, publicKey);
    EXPECT_EQ(newer.message(), "the signature does not match the archive")
        << "signed as 1.2.8, not to be served as 1.2.9";
}

// A vendor without bxp signs with OpenSSL alone, as the README shows: the
// manager takes that signature as it takes bxp's.
TEST(Bxp, SignatureMadeWithTheOpensslCommandLinePassesTheManagersCheck) {
    TempDir dir;
    const std::string publicKey = keygen(dir.file("vendor.pem"));
    writeFile(dir.file("pl4_man.zip"), patterned(5000));
    // The commands as the README gives them.
    writeFile(dir.file("sign.sh"),
              "set -e\n"
              "cd \"$1\"\n"
              "printf 'PELORIN-MANAGER-UPDATE\\n%s\\n%s\\n' 1.2.8 \\\n"
              "  \"$(openssl dgst -sha256 -r pl4_man.zip | cut -c1-64)\" > message\n"
              "openssl pkeyutl -sign -inkey vendor.pem -rawin -in message -out signature.bin\n"
              "openssl base64 -A -in signature.bin > pl4_man.zip.sig\n");
    ASSERT_EQ(std::system(("sh '" + dir.file("sign.sh") + "' '" + dir.path() + "'").c_str()), 0);

    const Status verified = VerifyUpdateSignature(dir.file("pl4_man.zip"), "1.2.8",
                                                  readFile(dir.file("pl4_man.zip.sig")), publicKey);
    EXPECT_TRUE(verified.ok()) << verified.message();
}

TEST(Bxp, SignTakesTheKeyNamedByTheEnvironment) {
    TempDir dir;
    const std::string publicKey = keygen(dir.file("vendor.pem"));
    writeFile(dir.file("pl4_man.zip"), "PK archive");
    const BxpRun r = [&] {
        ScopedEnv key("BXP_UPDATE_KEY", dir.file("vendor.pem"));
        return bxpRun({"sign", "--version", "1.3", dir.file("pl4_man.zip")});
    }();
    ScopedEnv noKey("BXP_UPDATE_KEY", nullptr);
    const BxpRun without = bxpRun({"sign", "--version", "1.3", dir.file("pl4_man.zip")});

    ASSERT_EQ(r.status, 0) << r.err;
    const Status verified = VerifyUpdateSignature(dir.file("pl4_man.zip"), "1.3",
                                                  readFile(dir.file("pl4_man.zip.sig")), publicKey);
    EXPECT_TRUE(verified.ok()) << verified.message();
    EXPECT_EQ(without.status, 2);
    EXPECT_NE(without.err.find("BXP_UPDATE_KEY"), std::string::npos) << without.err;
}

// The manager offers updates only to versions of dotted numbers: anything
// else is a mistake of the vendor's, not something to sign.
TEST(Bxp, SignRefusesAVersionThatIsNotDottedNumbers) {
    TempDir dir;
    writeFile(dir.file("pl4_man.zip"), "PK archive");
    for (const char* version : {"1.2.8-beta", "v1.3", "1..3", "A"}) {
        const BxpRun r = bxpRun({"sign", "--version", version, dir.file("pl4_man.zip")});
        EXPECT_EQ(r.status, 2) << version;
        EXPECT_NE(r.err.find("not a version of dotted numbers"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("pl4_man.zip.sig")));
}

TEST(Bxp, SignRefusesKeysThatAreNotEd25519AndWritesNoSignature) {
    TempDir dir;
    // The local CA's server key: a private key in PEM, but an EC one.
    const localca::Files ca = localca::create(dir.path());
    writeFile(dir.file("not-a-key.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    writeFile(dir.file("pl4_man.zip"), "PK archive");

    for (const std::string& key : {ca.serverKey, dir.file("not-a-key.pem"), dir.file("none.pem")}) {
        BxpRun r = bxpRun({"sign", "--key", key, "--version", "1.2.8", dir.file("pl4_man.zip")});
        EXPECT_EQ(r.status, 1) << key;
        EXPECT_NE(r.err.find(key), std::string::npos) << r.err;
    }
    EXPECT_NE(bxpRun({"sign", "--key", ca.serverKey, "--version", "1.2.8", dir.file("pl4_man.zip")})
                  .err.find("not an Ed25519 key"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("pl4_man.zip.sig")));
}

} // namespace
