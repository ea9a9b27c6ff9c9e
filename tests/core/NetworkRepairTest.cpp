// REPAIR of an installed package whose cached file is gone, end to end
// against three local mirrors: only the header, the index and the damaged
// entries' streams come over the line, a mirror with other bytes is found
// out by the ledger's digests, and a server without ranges sends the
// package whole.
#include "app/Manager.h"
#include "base/IniFile.h"
#include "install/package/PackageReader.h"
#include "install/package/PackageWriter.h"

#include "DigestOf.h"
#include "EntriesOf.h"
#include "ManagerRun.h"
#include "Noise.h"
#include "ParamName.h"
#include "TempDir.h"
#include "ThreeMirrorsTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

using namespace pelorin::base;
using namespace pelorin::install;
using namespace pelorin::app;
using namespace pelorin::model;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string Sample = Noise(400'000, 7); // incompressible: its stream is as long

std::string PackageWith(const std::string& sample) {
    return MakePackageBytes({{"Docs\\Readme.txt", "read me"},
                             {"Presets\\Bass.pl4preset", "bass preset"},
                             {"Samples\\Kick.raw", sample},
                             {"Filler\\noise.bin", Noise(1500, 1)}});
}

const std::string Package = PackageWith(Sample);

// Another build of the package, laid out alike: its sample differs in a byte
// of every 8 KiB, so any piece of it a mirror serves is wrong, and each of
// its streams is sound.
std::string OtherBuild() {
    std::string sample = Sample;
    for (std::size_t at = 0; at < sample.size(); at += 8192)
        sample[at] ^= 0x55;
    return PackageWith(sample);
}

// How one mirror answers requests for the package file.
enum class Mirror {
    Serves,
    WrongBytes, // its ranges come from another build of the package
    WholeOnly,  // ignores Range: a 200 with the whole file
    Holds,      // a range request waits until the test lets go, then is served
    Slow,       // some 2 MB/s a connection: the line, not the machine, is the limit
    Rebuilt,    // another build of the same length, its streams laid out otherwise
};

class NetworkRepairTest : public ThreeMirrorsTest {
  protected:
    void SetUp() override {
        entries = EntriesOf(Package, dir);
        other = OtherBuild();
        ASSERT_EQ(EntriesOf(other, dir).back().offset, entries.back().offset) << "laid out alike";
        ThreeMirrorsTest::SetUp();

        m = std::make_unique<Manager>(
            settings, StartupEnvironment{dir.file("app/pelorin-manager"), home(), {}}, view, view,
            store);
        ASSERT_TRUE(Create(*m));
        m->worker().setRetryPauses({10ms, 10ms, 10ms});
        ConnectAndInstall(*m);
        ASSERT_EQ(view.rowTexts.at(0), "Completed");
        ASSERT_TRUE(fs::exists(cache("PKG.bxp4")));
        fs::remove(cache("PKG.bxp4"));
    }
    void TearDown() override {
        released = true;
        if (HasFailure() && m)
            for (const std::string& line : m->log().LogLines())
                std::cerr << line << "\n";
        m.reset();
        ThreeMirrorsTest::TearDown();
    }

    void answer(int mirror, const httplib::Request& req, httplib::Response& res) override {
        const std::string range = req.get_header_value("Range");
        Mirror how = Mirror::Serves;
        {
            std::lock_guard lock(mutex);
            requests[mirror].push_back(range);
            how = behaviour[mirror];
        }
        if (how == Mirror::WholeOnly) {
            // Chunked: the library would cut a plain body down to the range.
            res.set_chunked_content_provider(
                "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                    const std::size_t n = std::min<std::size_t>(16384, Package.size() - offset);
                    sink.write(Package.data() + offset, n);
                    if (offset + n == Package.size())
                        sink.done();
                    return true;
                });
            return;
        }
        if (how == Mirror::Holds && !range.empty()) {
            const auto until = std::chrono::steady_clock::now() + 15s;
            while (!released && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
        }
        if (how == Mirror::Slow) {
            // The library answers a range request with its 206 and calls
            // the provider for the bytes of the range only.
            res.set_content_provider(Package.size(), "application/octet-stream",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(8ms);
                                         return sink.write(Package.data() + offset,
                                                           std::min<std::size_t>(length, 16384));
                                     });
            return;
        }
        if (how == Mirror::Rebuilt) {
            static const std::string rebuilt =
                MakePackageBytes({{"Docs\\Readme.txt", "read me, please"},
                                  {"Presets\\Bass.pl4preset", "bass preset"},
                                  {"Samples\\Kick.raw", Sample},
                                  {"Filler\\noise.bin", Noise(1500, 1)}});
            res.set_content(rebuilt, "application/octet-stream");
            return;
        }
        const std::string& bytes = how == Mirror::WrongBytes && !range.empty() ? other : Package;
        res.set_content(bytes, "application/octet-stream");
    }

    std::string manifest() const override {
        return "[General]\nVersion=1\n[PKG]\nTarget=MAIN\nVersion=2\nSize=" +
               std::to_string(Package.size() / 1000) +
               "\nLocation=1:PKG\nLocation1=5:PKG.bxp4\nLocation2=6:PKG.bxp4\n"
               "SHA256=" +
               DigestOf(Package) + "\n";
    }
    const PackageEntry& entry(const std::string& name) const {
        for (const PackageEntry& e : entries)
            if (e.name == name)
                return e;
        throw std::runtime_error("no entry " + name);
    }
    // The bytes before the first entry: the header and the index.
    std::int64_t indexBytes() const { return static_cast<std::int64_t>(entries.front().offset); }

    void setBehaviour(std::array<Mirror, 3> how) {
        std::lock_guard lock(mutex);
        behaviour = how;
        for (auto& r : requests)
            r.clear();
    }
    // Every request since setBehaviour, from all mirrors.
    std::vector<std::string> seenRanges() {
        std::lock_guard lock(mutex);
        std::vector<std::string> all;
        for (const auto& r : requests)
            all.insert(all.end(), r.begin(), r.end());
        return all;
    }

    // REPAIR on the row, started; the run goes on.
    void startRepair() {
        Connect(*m);
        ASSERT_EQ(view.rows.at(0).items.front(), RowAction::UpToDate);
        m->RowActionChanged(0, 1);
        ASSERT_TRUE(Install(*m));
    }
    void repair() {
        startRepair();
        RunToEnd(*m);
        EXPECT_EQ(view.rowTexts.at(0), "Completed");
    }
    void expectInstalledFiles() const {
        EXPECT_EQ(readFile(product("Docs/Readme.txt")), "read me");
        EXPECT_EQ(readFile(product("Presets/Bass.pl4preset")), "bass preset");
        EXPECT_TRUE(readFile(product("Samples/Kick.raw")) == Sample);
        EXPECT_EQ(ModeOf(product("Presets/Bass.pl4preset")), 0644u);
    }
    // Only ranges were asked for, and no more bytes than they name arrived.
    void expectOnlyRanges(std::int64_t fetched) {
        for (const std::string& range : seenRanges())
            EXPECT_EQ(range.rfind("bytes=", 0), 0u) << "a request for the whole file";
        EXPECT_TRUE(Logged(*m, "Repaired [PKG] over the network: " + std::to_string(fetched) +
                                   " bytes fetched"));
        EXPECT_EQ(LoggedStartingWith(*m, "Reinstalling [PKG]"), 0);
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4")));
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.repair.part")));
        EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.repair.part.part")));
    }

    std::vector<PackageEntry> entries;
    std::string other; // the other build WrongBytes serves
    std::atomic<bool> released{false};
    std::array<Mirror, 3> behaviour{Mirror::Serves, Mirror::Serves,
                                    Mirror::Serves}; // guarded by mutex
    std::unique_ptr<Manager> m;
};

struct DamageCase {
    std::string name;
    std::string file;  // below the product folder
    std::string entry; // whose stream is fetched; empty: nothing is
    std::function<void(const std::string& path)> damage;
    std::string logged; // what the log says of it
};

class DamagedFileTest : public NetworkRepairTest,
                        public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, FetchesTheIndexAndOnlyItsEntry) {
    const DamageCase& c = GetParam();
    c.damage(product(c.file));
    setBehaviour({Mirror::Serves, Mirror::Serves, Mirror::Serves});

    repair();

    expectInstalledFiles();
    EXPECT_TRUE(Logged(*m, "Repaired [" + product(c.file) + "] (" + c.logged + ")"));
    if (c.entry.empty()) {
        EXPECT_TRUE(seenRanges().empty()) << "a mode needs no bytes";
        EXPECT_EQ(LoggedStartingWith(*m, "Reinstalling [PKG]"), 0);
    } else {
        expectOnlyRanges(indexBytes() + static_cast<std::int64_t>(entry(c.entry).compressedSize));
    }
}

INSTANTIATE_TEST_SUITE_P(
    NetworkDamage, DamagedFileTest,
    ::testing::Values(
        DamageCase{"a changed sample", "Samples/Kick.raw", "Samples\\Kick.raw",
                   [](const std::string& p) { writeFile(p, Noise(400'000, 8)); },
                   "changed since it was installed"},
        DamageCase{"a missing file", "Docs/Readme.txt", "Docs\\Readme.txt",
                   [](const std::string& p) { fs::remove(p); }, "missing"},
        // A preset the user changed is replaced as well, and named.
        DamageCase{"an edited preset", "Presets/Bass.pl4preset", "Presets\\Bass.pl4preset",
                   [](const std::string& p) { writeFile(p, "my bass"); },
                   "changed since it was installed"},
        DamageCase{"a wrong mode", "Presets/Bass.pl4preset", "",
                   [](const std::string& p) { fs::permissions(p, fs::perms::owner_read); },
                   "its permissions had changed: 0400, now 0644"}),
    RowNames([](const DamageCase& c) { return c.name; }));

// Mirror 1, the chosen location, holds another build: what the sources
// together brought does not give the installed sample, and neither does
// mirror 1 alone; mirror 0 alone does.
TEST_F(NetworkRepairTest, AMirrorWithOtherBytesFailsTheDigestAndAnotherSourceServes) {
    writeFile(product("Samples/Kick.raw"), "damaged");
    setBehaviour({Mirror::Serves, Mirror::WrongBytes, Mirror::Serves});

    repair();

    expectInstalledFiles();
    const std::string start = "Repair of [" + product("Samples/Kick.raw") + "]: ";
    const std::string fetching = "; fetching Samples\\Kick.raw from ";
    const std::string wrong =
        "the package on the server's Samples\\Kick.raw does not give the bytes that were installed";
    // How the pieces of the sources together fail depends on where the line
    // split them: a stream that does not unpack, or one that unpacks to
    // other bytes. Either way mirror 1 is asked alone first.
    const std::vector<std::string> lines = m->log().LogLines();
    const std::string firstAlone = fetching + label(1) + " alone";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.rfind(start, 0) == 0 &&
                                       line.size() > firstAlone.size() &&
                                       line.compare(line.size() - firstAlone.size(),
                                                    firstAlone.size(), firstAlone) == 0;
                            }),
              1);
    EXPECT_TRUE(Logged(*m, start + wrong + fetching + label(0) + " alone"));
    EXPECT_EQ(LoggedStartingWith(*m, start), 2) << "mirror 2 was not needed";
    EXPECT_TRUE(Logged(*m, "Repaired [" + product("Samples/Kick.raw") +
                               "] (changed since it was installed)"));
    const auto stream = static_cast<std::int64_t>(entry("Samples\\Kick.raw").compressedSize);
    expectOnlyRanges(indexBytes() + 3 * stream);
}

// On a slow line the other mirrors join in, each with pieces of the entry's
// stream: every piece lands where it belongs, right the first time.
TEST_F(NetworkRepairTest, OnASlowLineTheMirrorsShareTheEntry) {
    writeFile(product("Samples/Kick.raw"), "damaged");
    setBehaviour({Mirror::Slow, Mirror::Slow, Mirror::Slow});

    repair();

    expectInstalledFiles();
    EXPECT_EQ(LoggedStartingWith(*m, "Repair of ["), 0) << "no source was asked alone";
    expectOnlyRanges(indexBytes() +
                     static_cast<std::int64_t>(entry("Samples\\Kick.raw").compressedSize));
    std::lock_guard lock(mutex);
    int sharing = 0;
    for (const auto& r : requests)
        sharing += r.empty() ? 0 : 1;
    EXPECT_GE(sharing, 2) << "more than one mirror served the entry";
}

// The index alone tells that the server holds another build: no entry is
// fetched from it, and the whole package that is fetched instead fails the
// manifest's digest, so nothing of that build is installed.
TEST_F(NetworkRepairTest, AnIndexOfAnotherLayoutFetchesNoEntry) {
    writeFile(product("Samples/Kick.raw"), "damaged");
    setBehaviour({Mirror::Rebuilt, Mirror::Rebuilt, Mirror::Rebuilt});

    startRepair();
    RunToEnd(*m);

    EXPECT_TRUE(Logged(*m, "Reinstalling [PKG] whole: the package on the server's entry "
                           "Samples\\Kick.raw is not the one that was installed"));
    const std::string entryStart =
        "bytes=" + std::to_string(entry("Samples\\Kick.raw").offset) + "-";
    for (const std::string& range : seenRanges())
        EXPECT_NE(range.rfind(entryStart, 0), 0u) << range;
    EXPECT_EQ(view.rowTexts.at(0), "Failed");
    EXPECT_EQ(readFile(product("Samples/Kick.raw")), "damaged");
}

// No source gives the installed sample: the package comes whole, and the
// manifest's digest decides what is installed.
TEST_F(NetworkRepairTest, EverySourceWithOtherBytesInstallsThePackageWhole) {
    writeFile(product("Samples/Kick.raw"), "damaged");
    setBehaviour({Mirror::WrongBytes, Mirror::WrongBytes, Mirror::WrongBytes});

    repair();

    EXPECT_TRUE(Logged(*m, "Reinstalling [PKG] whole: the package on the server's "
                           "Samples\\Kick.raw does not give the bytes that were installed"));
    EXPECT_EQ(LoggedStartingWith(*m, "Repair of [" + product("Samples/Kick.raw") + "]: "), 3);
    expectInstalledFiles();
    EXPECT_TRUE(readFile(cache("PKG.bxp4")) == Package);
}

TEST_F(NetworkRepairTest, WithoutRangesThePackageComesWhole) {
    fs::remove(product("Docs/Readme.txt"));
    setBehaviour({Mirror::WholeOnly, Mirror::WholeOnly, Mirror::WholeOnly});

    repair();

    expectInstalledFiles();
    EXPECT_TRUE(Logged(*m, "Reinstalling [PKG] whole: its index cannot be fetched: no server of it "
                           "honours ranges"));
    EXPECT_TRUE(readFile(cache("PKG.bxp4")) == Package) << "the whole package, in the cache";
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.repair.part")));
}

// The status line tells that REPAIR checks the files first: while the
// first range request waits at the server, it shows the count.
TEST_F(NetworkRepairTest, TheStatusLineShowsTheFilesBeingVerified) {
    fs::remove(product("Docs/Readme.txt"));
    setBehaviour({Mirror::Holds, Mirror::Holds, Mirror::Holds});
    startRepair();

    const auto shown = [&] {
        for (const std::string& text : view.statuses)
            if (text.rfind("Verifying 4 of 4 files", 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(TickUntil(*m, shown, 20s));
    released = true;
    RunToEnd(*m);
    expectInstalledFiles();
}

// A cancel while the index is on its way ends the repair there: nothing
// is fetched whole, nothing is left behind, and the package stays on record.
TEST_F(NetworkRepairTest, ACancelledRepairLeavesNothingBehind) {
    fs::remove(product("Docs/Readme.txt"));
    setBehaviour({Mirror::Holds, Mirror::Holds, Mirror::Holds});
    startRepair();
    ASSERT_TRUE(TickUntil(
        *m, [&] { return !seenRanges().empty(); }, 20s));

    m->bCancelClick();
    RunToEnd(*m);
    released = true;

    EXPECT_EQ(LoggedStartingWith(*m, "Reinstalling [PKG]"), 0);
    for (const std::string& range : seenRanges())
        EXPECT_EQ(range.rfind("bytes=0-", 0), 0u) << "only the index was asked for: " << range;
    EXPECT_FALSE(fs::exists(product("Docs/Readme.txt")));
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4")));
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.repair.part")));
    EXPECT_FALSE(fs::exists(cache("PKG.bxp4.v2.repair.part.part")));
    EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("Packages", "PKG", -1), 2);
}

} // namespace
