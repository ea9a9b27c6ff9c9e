// An update whose previous version is in the cache fetches only the streams
// that changed, end to end: Connect, Start Installation and the timer against
// a local server that serves the new package, its entry sums and ranges.
#include "app/Manager.h"
#include "base/IniFile.h"
#include "install/package/PackageReader.h"
#include "install/package/PackageSums.h"
#include "install/package/PackageWriter.h"

#include "DigestOf.h"
#include "EntriesOf.h"
#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "ManagerRun.h"
#include "Noise.h"
#include "ParamName.h"
#include "TempDir.h"
#include "VendorServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

using namespace pelorin::base;
using namespace pelorin::install;
using namespace pelorin::app;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Six entries of incompressible bytes, so that each stream is as long as its
// file; seeds name the contents.
Entries Version(const std::vector<unsigned>& seeds, const std::vector<std::size_t>& sizes) {
    // sizes needs at least as many elements as seeds, because the loop counts the seeds and
    // indexes both lists without a check.
    Entries entries;
    for (std::size_t i = 0; i < seeds.size(); ++i)
        entries.push_back({"Data\\e" + std::to_string(i) + ".bin", Noise(sizes[i], seeds[i])});
    return entries;
}

// Old and New read this list while they are built at program start, in the order they stand here,
// so it has to stay above them.
const std::vector<std::size_t> Sizes{9000, 7000, 8000, 6000, 9500, 5000};
const Entries Old = Version({1, 2, 3, 4, 5, 6}, Sizes);
// e2 changed in place and keeps its length; e3 right after it grew; e5 at
// the end changed: two ranges to fetch, the first joining two streams.
const Entries New =
    Version({1, 2, 33, 44, 5, 66}, {Sizes[0], Sizes[1], Sizes[2], 6100, Sizes[4], Sizes[5]});

// SumPackageFile works on a path, so the bytes go through a scratch file in dir, which each call
// overwrites. The text returned is what the server hands out as PKG.bxp4.sums.
std::string SumsOf(const std::string& bytes, const TempDir& dir) {
    writeFile(dir.file("sums-of.bxp4"), bytes);
    Result<std::vector<EntrySum>> sums = SumPackageFile(dir.file("sums-of.bxp4"));
    EXPECT_TRUE(sums.ok());
    return PackageSumsText(sums.value());
}

// Both ends are inclusive, as in the HTTP header: a stream of 50 bytes at offset 100 is
// RangeOf(100, 149). That is why the callers subtract 1.
std::string RangeOf(std::uint64_t first, std::uint64_t last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

// The table of fallbacks arranges each case through the fixture's members.
class UpdateFromCacheTest : public ::testing::Test {
  public:
    void SetUp() override {
        // The manifest is put together for each request, not once here, so a case that changes
        // entrySums after SetUp still has its effect.
        ServeVendor(server,
                    {[] { return std::string("[P]\nName=Product\nManifest=p\nStatus=OK\n"); },
                     [this](const std::string&) { return manifest(); },
                     {}});
        auto& s = server.server();
        s.Get("/files/PKG.bxp4", [this](const httplib::Request& req, httplib::Response& res) {
            // Without the header this is an empty string, so a request for the whole file is
            // recorded as "".
            const std::string range = req.get_header_value("Range");
            {
                std::lock_guard lock(mutex);
                ranges.push_back(range);
            }
            // A mirror that holds other bytes for a piece than for the
            // whole file: only a file put together from pieces is wrong.
            const bool wrong = corruptPieces && !range.empty() && range.rfind("bytes=0-", 0) != 0;
            // With corruptPieces on, "bytes=0-299" still gets the right bytes, so header and index
            // stay readable, while "bytes=20000-34099" is cut from the corrupted copy.
            const std::string body = wrong ? corrupted : package;
            // The provider runs after this handler has returned, so it holds its own copy of body.
            // httplib works out the requested range itself and asks the provider for that part.
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return sink.write(body.data() + offset, length);
                                     });
        });
        s.Get("/files/PKG.bxp4.sums", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            ++sumsRequests;
            res.set_content(sums, "text/plain");
        });
        server.start();
        settings = LocalSettings(server, dir);
        // Version 1 is installed and its package is in the cache.
        writeFile(installer("installer.ini"), "[General]\nInstallAIOnly=0\n[Packages]\nPKG=1\n");
        // The cached file's name carries no version. installer.ini says 1 and the manifest says 2,
        // and that difference makes the run an update.
        writeFile(cache("PKG.bxp4"), oldPackage);
        view.key = "KEY-4711";
    }

    // Size is given in thousands of bytes, rounded down. SHA256 covers the whole package, while
    // EntrySums is the digest of the sums text, not of the package.
    std::string manifest() const {
        return "[General]\nVersion=1\n[PKG]\nTarget=MAIN\nVersion=2\nSize=" +
               std::to_string(package.size() / 1000) +
               "\nLocation=1:PKG\nSHA256=" + DigestOf(package) + "\nEntrySums=" + entrySums + "\n";
    }
    std::string home(const std::string& path = "") const { return dir.file("home") + path; }
    std::string product(const std::string& path) const { return home("/Music/Pelorin4/" + path); }
    std::string installer(const std::string& file) const { return product("Installer/" + file); }
    std::string cache(const std::string& file) const {
        return home("/Library/Application Support/Pelorin4Install/cache/" + file);
    }

    // Runs one whole update and hands back the manager so that the test can read its log. The
    // retry pauses are shortened before the connect, so that a request that is tried again costs
    // milliseconds.
    std::unique_ptr<Manager> updated() {
        auto m = std::make_unique<Manager>(
            settings, StartupEnvironment{dir.file("app/pelorin-manager"), home(), {}}, view, view,
            store);
        EXPECT_TRUE(Create(*m));
        m->worker().setRetryPauses({10ms, 10ms, 10ms});
        ConnectAndInstall(*m);
        return m;
    }

    // The new version installed and cached, whichever way it came.
    void expectUpdated() const {
        EXPECT_EQ(view.rowTexts.at(0), "Completed");
        // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two binary
        // files.
        EXPECT_TRUE(readFile(cache("PKG.bxp4")) == package) << "the cache holds the new package";
        for (std::size_t i = 0; i < New.size(); ++i)
            EXPECT_TRUE(readFile(product("Data/e" + std::to_string(i) + ".bin")) == New[i].second)
                << i;
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.part")));
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.part.ranges")));
        // The default of -1 makes a missing entry fail the comparison with 2.
        EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("Packages", "PKG", -1), 2);
    }
    // Hands out a copy taken under the lock, so the test can compare it while server threads may
    // still add to the list.
    std::vector<std::string> seenRanges() {
        std::lock_guard lock(mutex);
        return ranges;
    }

    TempDir dir;
    const std::string oldPackage = MakePackageBytes(Old);
    const std::string package = MakePackageBytes(New);
    // One flipped bit keeps the length and changes the digest. It lies ten bytes before the end,
    // in the stream of e5, which is among those an update fetches.
    std::string corrupted = [this] {
        std::string bytes = package;
        bytes[bytes.size() - 10] ^= 0x20;
        return bytes;
    }();
    bool corruptPieces = false;
    // Initialised in the order of declaration: the sums need dir and package, and entrySums needs
    // sums. A case that edits sums later leaves entrySums at the old digest, which is how the
    // mismatch arises.
    std::string sums = SumsOf(package, dir);
    std::string entrySums = DigestOf(sums);

    std::mutex mutex; // guards ranges and sumsRequests, which the server's threads write
    std::vector<std::string> ranges; // Range header of each request for the package
    int sumsRequests = 0;

    // Declared after the data its handlers use, so it is destroyed before them.
    HttpsTestServer server;
    ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;
};

TEST_F(UpdateFromCacheTest, FetchesTheIndexAndOnlyTheChangedStreamsAdjacentOnesJoined) {
    const std::vector<PackageEntry> index = EntriesOf(package, dir);
    // The first stream starts where header and index end, so bytes 0 to head - 1 are what a client
    // must read to learn where the streams lie.
    const std::uint64_t head = index.front().offset;

    auto m = updated();

    expectUpdated();
    // If e2 began at 20000 with 8000 bytes and e3 followed with 6100, the joined range would be
    // 20000-34099. The unchanged e4 keeps e5 in a range of its own.
    const std::vector<std::string> expected{
        RangeOf(0, head - 1),
        RangeOf(index[2].offset, index[3].offset + index[3].compressedSize - 1),
        RangeOf(index[5].offset, index[5].offset + index[5].compressedSize - 1)};
    EXPECT_EQ(seenRanges(), expected) << "one request for header and index, one per run of "
                                         "changed streams";
    EXPECT_EQ(sumsRequests, 1);
    // With streams as long as their files this is 8000 + 6100 + 5000 = 19100 bytes. The other
    // three, 9000 + 7000 + 9500 = 25500, are the bytes the log line calls in place.
    const std::uint64_t changed =
        index[2].compressedSize + index[3].compressedSize + index[5].compressedSize;
    EXPECT_TRUE(Logged(*m, "Updating [PKG] from the cached package: 3 of 6 entries (" +
                               std::to_string(package.size() - head - changed) +
                               " bytes) in place, " + std::to_string(changed) +
                               " bytes to fetch in 2 ranges"));
    EXPECT_EQ(LoggedStartingWith(*m, "Downloading [PKG] whole"), 0);
}

// A run killed while it fetched the changed streams left the new file's
// partial file and its record: the next run fetches only what is missing.
TEST_F(UpdateFromCacheTest, ARunBrokenOffGoesOnFromItsRecord) {
    const std::vector<PackageEntry> index = EntriesOf(package, dir);
    const PackageEntry& missing = index[5];
    // The part file has its full length from the start, with zeros where e5 belongs. Unless that
    // stream is fetched, the result can't equal the package.
    std::string part = package;
    std::fill_n(part.begin() + static_cast<std::ptrdiff_t>(missing.offset), missing.compressedSize,
                '\0');
    writeFile(cache("PKG.bxp4.v2.part"), part);
    // The record ties the part file to the new package by digest and total. Its done range is
    // inclusive and stops one byte before e5.
    writeFile(cache("PKG.bxp4.v2.part.ranges"),
              "sha256=" + DigestOf(package) + "\ntotal=" + std::to_string(package.size()) +
                  "\ndone=0-" + std::to_string(missing.offset - 1) + "\n");

    auto m = updated();

    expectUpdated();
    // Header and index lie inside the done range, so not even they are requested again.
    EXPECT_EQ(seenRanges(), std::vector<std::string>{RangeOf(
                                missing.offset, missing.offset + missing.compressedSize - 1)});
    EXPECT_EQ(sumsRequests, 0) << "the record says what the sums said";
}

// arrange spoils one input of an update that would otherwise fetch only ranges.
struct FallbackCase {
    const char* name;
    std::function<void(UpdateFromCacheTest&)> arrange;
    std::string why; // the log line's reason, after "Downloading [PKG] whole: "
};

class UpdateFallsBackToTheWholePackage : public UpdateFromCacheTest,
                                         public testing::WithParamInterface<FallbackCase> {};

TEST_P(UpdateFallsBackToTheWholePackage, AndSaysWhy) {
    // Runs after SetUp, with the server up and the old package in the cache, and before updated()
    // sends the first request.
    GetParam().arrange(*this);
    const std::string port = std::to_string(server.port());

    auto m = updated();

    expectUpdated();
    std::string why = GetParam().why;
    // The port isn't known when the table of cases is built, so the expected text holds the word
    // PORT, replaced here once.
    if (const std::size_t at = why.find("PORT"); at != std::string::npos)
        why.replace(at, 4, port);
    std::string log;
    for (const std::string& line : m->log().LogLines())
        log += line + "\n";
    EXPECT_TRUE(Logged(*m, "Downloading [PKG] whole: " + why)) << log;
    // Stops the test here if nothing was requested, since back() on an empty list is undefined.
    ASSERT_FALSE(seenRanges().empty());
    EXPECT_EQ(seenRanges().back(), "") << "the last request asks for the whole file";
}

// The corruptPieces case goes through the ranges first and fails only on the digest of the
// finished file, so its whole download comes after several ranged requests.
INSTANTIATE_TEST_SUITE_P(
    Updates, UpdateFallsBackToTheWholePackage,
    testing::Values(FallbackCase{"PreviousPackageNotInTheCache",
                                 [](UpdateFromCacheTest& t) { fs::remove(t.cache("PKG.bxp4")); },
                                 "its previous version is not in the cache"},
                    FallbackCase{"SumsThatDoNotMatchEntrySums",
                                 [](UpdateFromCacheTest& t) { t.sums.replace(0, 1, "7"); },
                                 "no entry sums: 127.0.0.1:PORT: the entry sums do not match the "
                                 "manifest's EntrySums"},
                    FallbackCase{
                        "RebuiltFileWithAnotherDigest",
                        [](UpdateFromCacheTest& t) { t.corruptPieces = true; },
                        "Checksum mismatch [PKG] in the file put together from the cached package"},
                    FallbackCase{"NoEntrySumsInTheManifest",
                                 [](UpdateFromCacheTest& t) { t.entrySums.clear(); },
                                 "the manifest names no entry sums"}),
    RowNames([](const FallbackCase& c) { return std::string(c.name); }));

} // namespace
