/*
 * Installs small packages into a temporary tree and compares the files on disk, the SQLite ledger
 * and installer.ini with each other. The fixture's helpers form one path: unpack() runs the
 * installer and takes its list of written files, and installAndRecord() passes that list to the
 * ledger before it writes the version to installer.ini. The crash cases cut this path at four
 * points in a child process and check what opening the ledger at the next start-up makes of it.
 * The verify cases damage a file or the ledger's rows first and then compare the verifier's report
 * with the damage done. Tests that need rows call openLedger() first, while those that look just
 * at the installer's own report leave the ledger closed.
 */
#include "install/ledger/Ledger.h"
#include "install/ledger/InstallationVerifier.h"
#include "install/ledger/LedgerKeeping.h"
#include "install/ledger/LedgerPlacements.h"
#include "install/ledger/LedgerRoots.h"

#include "base/IniFile.h"
#include "base/Log.h"
#include "engine/worker/RunReport.h"
#include "install/package/PackageInstaller.h"
#include "install/package/PackageWriter.h"
#include "install/run/InstallRecord.h"
#include "model/Folders.h"
#include "model/Switches.h"
#include "model/TbxDownload.h"

#include "DigestOf.h"
#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace {

// Drops the installer's progress and error texts. The tests judge a run by the Status kept in the
// fixture's last and by the files it reports.
class QuietReport final : public RunReport {
  public:
    void setLastAction(const std::string&) override {}
    void AddError(const std::string&) override {}
};

// Both paths are as the ledger stores them: relative to the data root, with forward slashes. The
// mono name comes from the stereo one by dropping "CS " and turning _s02 into _c02.
const std::string Stereo = "data/sounds/Snare CS _s02.wav";
const std::string Mono = "data/sounds/Snare _c02.wav";

// A home with the manager's folders, an installer that unpacks into them,
// installer.ini and the ledger beside it.
class LedgerTest : public testing::Test {
  protected:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed open
    // is noted with EXPECT and the test still runs. The folders have to exist before installer.ini
    // is opened inside one of them.
    LedgerTest() {
        folders = MakeFolders(root.file("home"), root.file("system"));
        folders.Cache = folders.Data + "/cache";
        fs::create_directories(folders.Cache);
        fs::create_directories(folders.Installer);
        installerIni.loadFromText("");
        EXPECT_TRUE(installerIni.open(folders.InstallerIniPath()).ok());
        EXPECT_TRUE(log.open(root.file("log.txt")));
        installer = std::make_unique<PackageInstaller>(folders, switches, installerIni, log);
    }

    TbxDownload job(const std::string& name, int version, const std::string& target = "MAIN") {
        TbxDownload j;
        j.dName = name;
        j.Version = version;
        j.Target = target;
        j.ProductName = "Pelorin 4";
        return j;
    }

    // Unpacks the package and gives what the installer says it wrote.
    std::optional<PackageFiles> unpack(const std::string& bytes, const TbxDownload& j) {
        // The package file is named after the job, so unpacking a second version of the same name
        // overwrites the first download.
        const std::string path = folders.Cache + "/" + j.dName + ".bxp4";
        writeFile(path, bytes);
        QuietReport report;
        // The status is kept in last so that a test can print why a run failed. The list of files
        // is taken after the run; it is empty both for a failed package and for a packaging run,
        // so the status is what tells those two apart.
        last = installer->InstallPackage(report, path, j);
        return installer->takeInstalledFiles();
    }

    // Unpacks and records as the run does: the ledger, then installer.ini.
    void installAndRecord(const std::string& bytes, const TbxDownload& j) {
        std::optional<PackageFiles> files = unpack(bytes, j);
        // ASSERT in a helper leaves the helper and not the test. The failure is still counted, but
        // the calling test goes on with nothing recorded for this job.
        ASSERT_TRUE(files.has_value()) << last.message();
        // No result is checked here because a ledger that could not be opened must not stop an
        // installation; ADamagedLedgerIsLoggedAndInstallationsGoOnWithoutIt runs through this line
        // with a closed ledger.
        RecordInLedger(ledger, *files, log);
        // Comes after the ledger, the order the crash cases assume: a process that dies between
        // the two leaves the ledger ahead of installer.ini, not behind it.
        ASSERT_TRUE(RecordInstalled(installerIni, j, false, log).ok());
    }

    void openLedger() { OpenLedgerAtStartup(ledger, folders, log); }

    // A query that fails gives an empty map as well as a failed expectation, so an empty result
    // counts as "no packages" just when no failure is reported with it.
    std::map<std::string, int> ledgerVersions() {
        std::map<std::string, int> out;
        Result<std::vector<LedgerPackage>> all = ledger.packages();
        EXPECT_TRUE(all.ok()) << all.message();
        if (all.ok())
            for (const LedgerPackage& p : all.value())
                out[p.name] = p.version;
        return out;
    }

    // Needs an open ledger. A package the ledger does not name gives an empty list, which is why
    // the callers assert the size before they index into it.
    std::vector<LedgerFile> ledgerFiles(const std::string& package) {
        Result<std::vector<LedgerPackage>> all = ledger.packages();
        for (const LedgerPackage& p : all.value())
            if (p.name == package)
                return ledger.files(p.id).value();
        return {};
    }

    // Searching backwards from position 0 can match at the very start of the line and nowhere
    // else, so this is a test for "starts with".
    bool logHasPrefix(const std::string& prefix) const {
        const auto lines = log.LogLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    // Members are destroyed in reverse order, so the temporary folder outlives the ledger, the log
    // and the ini file that were opened inside it.
    TempDir root;
    Folders folders;
    // Tests change this after the installer was built from it, and the installer must see the
    // change: NothingIsReportedForAFailedPackageOrAPackagingRun turns CreateOffline on and off
    // between two runs.
    Switches switches;
    IniFile installerIni;
    Log log;
    // Built in the constructor's body, once the folders are complete and the files are open. It is
    // declared after the members it is built from and so is destroyed before them.
    std::unique_ptr<PackageInstaller> installer;
    Status last;
    Ledger ledger;
};

// One entry for each rule of the unpacking: an extension that is written in lower case, a bundle's
// binary that becomes executable, and a stereo sample that gets a mono companion. The backslashes
// become folder separators on disk.
const std::vector<std::pair<std::string, std::string>> Entries = {
    {"Docs\\Read Me.TXT", "read me"},
    {"Bundle.vst\\Contents\\MacOS\\Bundle", "binary"},
    {"data\\sounds\\Snare CS _s02.wav", "0123456789"},
};

// ------------------------------------------------------------ what is recorded

TEST_F(LedgerTest, TheInstallerReportsEveryFileWithItsEntryDigestModeAndTheFoldersItMade) {
    fs::create_directories(folders.Product + "/Docs"); // there before: not the package's
    const std::string bytes = MakePackageBytes(Entries);

    std::optional<PackageFiles> files = unpack(bytes, job("PL4_Core", 3));

    ASSERT_TRUE(files.has_value()) << last.message();
    EXPECT_EQ(files->package, "PL4_Core");
    EXPECT_EQ(files->version, 3);
    EXPECT_EQ(files->product, "Pelorin 4");
    // Three entries give four files, as the stereo sample is written once as it is and once as its
    // mono companion.
    ASSERT_EQ(files->files.size(), 4u);
    // index is the entry's position in the package. The mono companion shares index 2 and the
    // entry name with its stereo source, and derived is what tells the two rows apart.
    struct Expected {
        std::string root, path, entry, derived, bytes;
        std::int64_t index;
        unsigned mode;
    };
    // The mono bytes are the first two of each group of four: from 0123 4567 89 the parts 01, 45
    // and 89 stay, which gives 014589. The file below Contents/MacOS gets mode 0755 and the others
    // 0644.
    const std::vector<Expected> expected = {
        {"product", "Docs/Read Me.txt", "Docs\\Read Me.TXT", "", "read me", 0, 0644},
        {"product", "Bundle.vst/Contents/MacOS/Bundle", "Bundle.vst\\Contents\\MacOS\\Bundle", "",
         "binary", 1, 0755},
        {"data", Stereo, "data\\sounds\\Snare CS _s02.wav", "", "0123456789", 2, 0644},
        {"data", Mono, "data\\sounds\\Snare CS _s02.wav", "mono", "014589", 2, 0644},
    };
    // Compares by position, so the report must list the files in the order of their entries, with
    // a companion directly after its source.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const LedgerFile& f = files->files[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.path);
        EXPECT_EQ(f.root, e.root);
        EXPECT_EQ(f.path, e.path);
        EXPECT_EQ(f.entry, e.entry);
        EXPECT_EQ(f.entryIndex, e.index);
        EXPECT_EQ(f.derived, e.derived);
        // The size is that of the file as written and not of its entry: 6 for the mono companion,
        // although the entry it comes from has 10 bytes.
        EXPECT_EQ(f.size, e.bytes.size());
        EXPECT_EQ(f.mode, e.mode);
        EXPECT_EQ(f.sha256, DigestOf(e.bytes));
        EXPECT_EQ(readFile(LedgerRootFolder(folders, f.root) + "/" + f.path), e.bytes);
    }
    // The entry's stream is where the index says: a later repair can fetch it alone.
    EXPECT_EQ(files->files[1].entryOffset,
              files->files[0].entryOffset + files->files[0].compressedSize);
    // Parents are reported before their children. Docs is missing from the list because it existed
    // before the run, so the package does not count as its maker.
    std::vector<std::pair<std::string, std::string>> made;
    for (const LedgerFolder& f : files->folders)
        made.emplace_back(f.root, f.path);
    EXPECT_EQ(made, (std::vector<std::pair<std::string, std::string>>{
                        {"product", "Bundle.vst"},
                        {"product", "Bundle.vst/Contents"},
                        {"product", "Bundle.vst/Contents/MacOS"},
                        {"data", "data"},
                        {"data", "data/sounds"}}));
}

TEST_F(LedgerTest, NothingIsReportedForAFailedPackageOrAPackagingRun) {
    // A packaging run succeeds and yet reports no files, unlike the broken package below, which
    // reports none because it fails.
    switches.CreateOffline = true;
    EXPECT_FALSE(unpack(MakePackageBytes(Entries), job("PL4_Core", 3)).has_value());
    EXPECT_TRUE(last.ok());

    switches.CreateOffline = false;
    EXPECT_FALSE(unpack("not a package at all", job("PL4_Core", 3)).has_value());
    EXPECT_FALSE(last.ok());
}

TEST_F(LedgerTest, AStagedArchiveIsRecordedWithItsDigestAndNoFiles) {
    // These bytes are no package, but for this target that is no error: the archive is kept as it
    // came, under the job's name in lower case with .zip, and its digest is taken over the whole
    // file.
    const std::string archive(5000, 'z');
    std::optional<PackageFiles> files = unpack(archive, job("PL4_Plugins", 2, "MACPL"));

    ASSERT_TRUE(files.has_value());
    EXPECT_TRUE(files->files.empty());
    ASSERT_EQ(files->staged.size(), 1u);
    EXPECT_EQ(files->staged[0].archive, "pl4_plugins.zip");
    EXPECT_EQ(files->staged[0].root, "installer");
    EXPECT_EQ(files->staged[0].size, archive.size());
    EXPECT_EQ(files->staged[0].sha256, DigestOf(archive));
}

TEST_F(LedgerTest, ARecordAgainReplacesTheRowsAndAFileTakenOverMovesToItsNewPackage) {
    openLedger();
    ASSERT_TRUE(ledger.isOpen());
    installAndRecord(MakePackageBytes({{"a.txt", "1"}, {"shared.txt", "from core"}}),
                     job("Core", 1));
    // Extra writes shared.txt over Core's copy and takes the row with it. Core's second version
    // then replaces the rows left to Core, so a.txt goes and b.txt is its single file, while
    // shared.txt stays with Extra.
    installAndRecord(MakePackageBytes({{"shared.txt", "from extra"}}), job("Extra", 1));
    installAndRecord(MakePackageBytes({{"b.txt", "2"}}), job("Core", 2));

    EXPECT_EQ(ledgerVersions(), (std::map<std::string, int>{{"Core", 2}, {"Extra", 1}}));
    const std::vector<LedgerFile> core = ledgerFiles("Core");
    ASSERT_EQ(core.size(), 1u);
    EXPECT_EQ(core[0].path, "b.txt");
    const std::vector<LedgerFile> extra = ledgerFiles("Extra");
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra[0].sha256, DigestOf("from extra"));
}

TEST_F(LedgerTest, AMonoCompanionLeftAloneKeepsTheDigestItWasRecordedWith) {
    openLedger();
    const std::string bytes = MakePackageBytes({{"data\\sounds\\Snare CS _s02.wav", "0123456789"}});
    installAndRecord(bytes, job("Sounds", 1));
    // The second run does not write the companion again, yet its report must still carry the row
    // with its digest. Recording replaces the package's rows, so a companion left out of the
    // report would drop out of the ledger.
    installAndRecord(bytes, job("Sounds", 1)); // a repair: the companion is there already

    const std::vector<LedgerFile> files = ledgerFiles("Sounds");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].path, Mono);
    EXPECT_EQ(files[1].sha256, DigestOf("014589"));
}

TEST_F(LedgerTest, ADamagedLedgerIsLoggedAndInstallationsGoOnWithoutIt) {
    // The file exists but has no SQLite header, so opening it fails on its content and not on a
    // missing file.
    writeFile(LedgerPath(folders), std::string(8192, 'x'));

    openLedger();
    EXPECT_FALSE(ledger.isOpen());
    EXPECT_TRUE(logHasPrefix("Installed-file ledger not kept: "));
    installAndRecord(MakePackageBytes(Entries), job("PL4_Core", 3)); // no failure
    EXPECT_EQ(installerIni.readInteger("Packages", "PL4_Core", -1), 3);
}

// ------------------------------------------- agreement with installer.ini

// Where the process dies while a package is recorded: before the ledger is
// written, inside its transaction, between its commit and installer.ini, after both.
enum class DiesAt { BeforeLedger, InsideLedger, BeforeRecord, AfterRecord };

// Expected state for one point of death. An empty ledger map means that the package's rows were
// dropped at the restart, while installer.ini goes on naming the version it had.
struct AgreementCase {
    DiesAt diesAt;
    std::map<std::string, int> ledger; // after the restart
    int recorded;                      // installer.ini's version after the restart
};

class LedgerAgreementTest : public LedgerTest, public testing::WithParamInterface<AgreementCase> {};

TEST_P(LedgerAgreementTest, AfterARestartTheLedgerAgreesWithInstallerIni) {
    const AgreementCase& c = GetParam();
    openLedger();
    installAndRecord(MakePackageBytes({{"a.txt", "one"}}), job("Core", 1));
    // Closed before the fork because an SQLite connection must not be carried into a child
    // process. The child opens one of its own.
    ledger.close();
    const std::string update = MakePackageBytes({{"a.txt", "two"}});

    // The update in a process of its own that ends where the case says,
    // without unwinding anything, as a crash would.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child uses its own ledger and ini file, and _exit() skips their destructors, so
        // nothing is tidied up or written late. Exit codes 3, 4 and 5 mark a step that failed by
        // itself, whereas 0 means the child got as far as its case says.
        Ledger own;
        IniFile ini;
        if (!own.open(LedgerPath(folders), SqliteDatabase::Open::ExistingOnly).ok() ||
            !ini.open(folders.InstallerIniPath()).ok())
            ::_exit(3);
        if (c.diesAt == DiesAt::BeforeLedger)
            ::_exit(0);
        // From here on the disk holds version 2's a.txt, in each case but BeforeLedger, whatever
        // the records come to say.
        std::optional<PackageFiles> files = unpack(update, job("Core", 2));
        if (!files)
            ::_exit(4);
        // The callback runs inside record(). At RowsWritten the new rows are not committed, so
        // SQLite rolls them back when the ledger is next opened; at Committed they are permanent,
        // but installer.ini still says 1.
        const Status recorded = own.record(*files, [&](Ledger::Step step) {
            if ((c.diesAt == DiesAt::InsideLedger && step == Ledger::Step::RowsWritten) ||
                (c.diesAt == DiesAt::BeforeRecord && step == Ledger::Step::Committed))
                ::_exit(0);
        });
        if (!recorded.ok() || !RecordInstalled(ini, job("Core", 2), false, log).ok())
            ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Any other code means that the child failed before its planned end, and then the state on
    // disk would prove nothing.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The restart.
    ASSERT_TRUE(installerIni.open(folders.InstallerIniPath()).ok());
    // Brings the ledger back into line with installer.ini. After BeforeRecord it finds Core at 2
    // against a recorded 1 and drops the package; in the other cases both versions are equal and
    // the rows stay.
    openLedger();

    ASSERT_TRUE(ledger.isOpen());
    EXPECT_EQ(ledgerVersions(), c.ledger);
    EXPECT_EQ(installerIni.readInteger("Packages", "Core", -1), c.recorded);
    // Checks one direction: whatever the ledger lists must be in installer.ini with the same
    // version. A package in installer.ini without rows is allowed, as after BeforeRecord. A name
    // that is missing there makes at() throw, which fails the test.
    for (const auto& [name, version] : ledgerVersions())
        EXPECT_EQ(InstalledRecords(installerIni).at(name), version);
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, LedgerAgreementTest,
    testing::Values(AgreementCase{DiesAt::BeforeLedger, {{"Core", 1}}, 1},
                    AgreementCase{DiesAt::InsideLedger, {{"Core", 1}}, 1},
                    // Neither version's rows describe the files now: none are kept.
                    AgreementCase{DiesAt::BeforeRecord, {}, 1},
                    AgreementCase{DiesAt::AfterRecord, {{"Core", 2}}, 2}),
    RowNames([](const AgreementCase& c) {
        switch (c.diesAt) {
        case DiesAt::BeforeLedger:
            return "BeforeTheLedger";
        case DiesAt::InsideLedger:
            return "InsideTheLedgerTransaction";
        case DiesAt::BeforeRecord:
            return "BetweenTheLedgerAndInstallerIni";
        case DiesAt::AfterRecord:
            return "AfterBoth";
        }
        return "";
    }));

// ------------------------------------------------------------------ verify

enum class Damage { None, Changed, Missing, WrongMode, NoRows, NothingInstalled };

struct VerifyCase {
    Damage damage;
    VerifyOutcome outcome;
};

class VerifyTest : public LedgerTest, public testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTest, FindsWhatIsDamaged) {
    const VerifyCase& c = GetParam();
    openLedger();
    // Without this step both the ledger and installer.ini are empty, and the verifier has to say
    // so instead of calling the installation intact.
    if (c.damage != Damage::NothingInstalled)
        installAndRecord(MakePackageBytes(Entries), job("PL4_Core", 3));
    const std::string readMe = folders.Product + "/Docs/Read Me.txt";
    switch (c.damage) {
    case Damage::Changed:
        // "read me" and "READ ME" both have 7 bytes, so comparing sizes finds nothing and the
        // digest has to.
        writeFile(readMe, "READ ME"); // the same size
        break;
    case Damage::Missing:
        fs::remove(readMe);
        break;
    case Damage::WrongMode:
        ::chmod(readMe.c_str(), 0600);
        break;
    case Damage::NoRows:
        // Takes the package out of the ledger while installer.ini still names it. The verifier
        // then knows that it is installed but has nothing to compare its files with.
        ASSERT_TRUE(ledger.remove("PL4_Core").ok());
        break;
    default:
        break;
    }
    std::vector<std::pair<std::size_t, std::size_t>> progress;

    // The empty list of products asks for all installed packages. Naming products narrows the
    // check, as the last test here does.
    const VerifyReport report = InstallationVerifier(folders, 3)
                                    .verify(ledger, InstalledRecords(installerIni), {},
                                            [&](std::size_t done, std::size_t total) {
                                                progress.emplace_back(done, total);
                                            });

    EXPECT_EQ(report.outcome, c.outcome) << report.reason;
    if (c.damage == Damage::NothingInstalled) {
        EXPECT_EQ(report.reason, "nothing is installed");
        return;
    }
    ASSERT_EQ(report.packages.size(), 1u);
    const PackageVerdict& verdict = report.packages[0];
    EXPECT_EQ(verdict.package, "PL4_Core");
    if (c.damage == Damage::NoRows) {
        EXPECT_FALSE(verdict.verifiable);
        return;
    }
    EXPECT_EQ(verdict.product, "Pelorin 4");
    EXPECT_EQ(verdict.files, 4u);
    // Progress is reported once for each file, damaged or missing ones included, so the four files
    // end at 4 of 4.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back(), (std::pair<std::size_t, std::size_t>{4, 4}));
    if (c.damage == Damage::None) {
        EXPECT_TRUE(verdict.damaged.empty());
        return;
    }
    ASSERT_EQ(verdict.damaged.size(), 1u);
    EXPECT_EQ(verdict.damaged[0].path, readMe);
    const FileProblem expected = c.damage == Damage::Changed   ? FileProblem::Changed
                                 : c.damage == Damage::Missing ? FileProblem::Missing
                                                               : FileProblem::WrongMode;
    EXPECT_EQ(verdict.damaged[0].problem, expected);
    if (expected == FileProblem::WrongMode) {
        // 0600 is what the chmod above set, and 0644 is the mode the installer reported when it
        // wrote the file.
        EXPECT_EQ(verdict.damaged[0].actualMode, 0600u);
        EXPECT_EQ(verdict.damaged[0].expectedMode, 0644u);
    }
}

INSTANTIATE_TEST_SUITE_P(Installations, VerifyTest,
                         testing::Values(VerifyCase{Damage::None, VerifyOutcome::Intact},
                                         VerifyCase{Damage::Changed, VerifyOutcome::Damaged},
                                         VerifyCase{Damage::Missing, VerifyOutcome::Damaged},
                                         VerifyCase{Damage::WrongMode, VerifyOutcome::Damaged},
                                         VerifyCase{Damage::NoRows, VerifyOutcome::CouldNotVerify},
                                         VerifyCase{Damage::NothingInstalled,
                                                    VerifyOutcome::CouldNotVerify}),
                         RowNames([](const VerifyCase& c) {
                             // Indexed by the enum's value, so the names must stand in the same
                             // order as the values of Damage.
                             const char* names[] = {"Intact",       "Changed",
                                                    "Missing",      "WrongMode",
                                                    "NoLedgerRows", "NothingInstalled"};
                             return std::string(names[static_cast<int>(c.damage)]);
                         }));

// The elevated step takes a user-level plug-in away when it places the
// system-wide one, which that would shadow: the ledger then forgets the
// bundle's files and folders, and only those, and verify finds all intact.
TEST_F(LedgerTest, AUserLevelBundleTheElevatedStepTookAwayIsForgotten) {
    openLedger();
    installAndRecord(MakePackageBytes({{"Pelorin4.vst\\Contents\\Info.plist", "plist"},
                                       {"Pelorin4.vst\\Contents\\MacOS\\Pelorin4", "binary"}}),
                     job("PL4_VST64", 2, "MACVST"));
    // Beside it: a bundle whose name begins with the same letters, and the
    // same relative path below another root.
    installAndRecord(MakePackageBytes({{"Pelorin4.vst2\\Contents\\Info.plist", "other"}}),
                     job("Other_VST", 1, "MACVST"));
    // Goes to the product folder by the default target, so this row has the same relative path as
    // the plug-in's Info.plist but another root.
    installAndRecord(MakePackageBytes({{"Pelorin4.vst\\Contents\\Info.plist", "core"}}),
                     job("PL4_Core", 3));
    // Gives an empty verdict after noting the failure, so the remaining checks still run when a
    // package is missing from the report.
    const auto verdictOf = [&](const VerifyReport& report, const std::string& package) {
        for (const PackageVerdict& v : report.packages)
            if (v.package == package)
                return v;
        ADD_FAILURE() << package << " not in the report";
        return PackageVerdict{};
    };
    // The whole bundle goes, with the two files recorded for it, and until the ledger is told,
    // verify counts both as damage.
    const std::string bundle = folders.UserVST + "/Pelorin4.vst";
    fs::remove_all(bundle);
    const VerifyReport before =
        InstallationVerifier(folders).verify(ledger, InstalledRecords(installerIni), {});
    EXPECT_EQ(before.outcome, VerifyOutcome::Damaged);
    EXPECT_EQ(verdictOf(before, "PL4_VST64").damaged.size(), 2u);

    // Is given the folders and not the open ledger, and the check below still has to see the
    // change through the connection held here.
    ForgetRemovedBundles(folders, {bundle}, log);

    const VerifyReport after =
        InstallationVerifier(folders).verify(ledger, InstalledRecords(installerIni), {});
    EXPECT_EQ(after.outcome, VerifyOutcome::Intact) << after.reason;
    // The package keeps its verdict with no files left to check. One file each for the other two
    // shows that neither the longer name .vst2 nor the equal path below the product root was
    // matched.
    EXPECT_EQ(verdictOf(after, "PL4_VST64").files, 0u);
    EXPECT_EQ(verdictOf(after, "Other_VST").files, 1u);
    EXPECT_EQ(verdictOf(after, "PL4_Core").files, 1u);
    const Result<std::vector<LedgerPackage>> packages = ledger.packages();
    ASSERT_TRUE(packages.ok()) << packages.message();
    for (const LedgerPackage& p : packages.value()) {
        SCOPED_TRACE(p.name);
        const std::vector<LedgerFolder> made = ledger.folders(p.id).value();
        // Folder rows must go for the removed bundle alone; the other two packages made folders of
        // their own and keep them.
        EXPECT_EQ(made.empty(), p.name == "PL4_VST64");
    }
    EXPECT_EQ(ledgerVersions().count("PL4_VST64"), 1u) << "the package stays installed";
}

TEST_F(LedgerTest, VerifyingAProductTheLedgerDoesNotKnowCannotBeDone) {
    openLedger();
    installAndRecord(MakePackageBytes(Entries), job("PL4_Core", 3));

    // The installed files are whole, but a name that matches no recorded product must not come out
    // as intact, since nothing was checked.
    const VerifyReport report =
        InstallationVerifier(folders).verify(ledger, InstalledRecords(installerIni), {"Nope"});

    EXPECT_EQ(report.outcome, VerifyOutcome::CouldNotVerify);
    EXPECT_EQ(report.reason, "the ledger records no installed package of Nope");
}

} // namespace
