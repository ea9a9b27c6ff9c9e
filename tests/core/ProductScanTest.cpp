/*
 * Checks how the packages of one product's manifest become jobs and which action the product's row
 * then proposes. Most tests set options and installed versions on a Scan, run addOne with manifest
 * text, and compare the returned row with the job table. The settings must be in place before
 * addOne, since the scan decides there which packages get a slot and whether each one runs. The
 * last tests go on from a finished scan and apply other row actions to the same jobs, which
 * changes their states without a new scan.
 */
#include "server/ProductScan.h"

#include "ScanHarness.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::model;
using namespace pelorin::server;

namespace {

using namespace scantest;

// --- package filters ---------------------------------------------------------

struct FilterCase {
    const char* name;
    const char* packageKeys;
    ScanOptions options;
    bool applies;
};

class PackageFilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(PackageFilterTest, DecidesWhetherThePackageBecomesAJob) {
    const FilterCase& c = GetParam();
    Scan scan;
    scan.context.options = c.options;
    (void)scan.addOne("[General]\nVersion=1\n[Pkg]\n" + std::string(c.packageKeys));
    EXPECT_EQ(scan.jobsInUse(), c.applies ? 1 : 0);
    // The counter and the slots marked in use are checked separately, since a filtered package
    // must leave no trace in either.
    EXPECT_EQ(scan.state.jobCount, c.applies ? 1 : 0);
}

constexpr ScanOptions NoOptions{};
// Packaging overrides some filters only: plug-ins are kept without their options, but macOS=0 and
// a too high MinVersion still drop a package.
constexpr ScanOptions Packaging{.CreateOffline = true};
constexpr ScanOptions AllPlugins{.InstallVST32 = true, .InstallVST64 = true, .InstallAAX = true};

// MinVersion is met by an equal number: 1002007 passes and 1002008 does not. A dollar sign marks
// hexadecimal, and $F4A17 is again 1002007. Sound sets are dropped by InstallAIOnly even when
// packaging, but by UsePL3 only when not packaging. Each plug-in kind looks at its own option, so
// Vst64Off stays out although the VST32 and AAX options are on.
INSTANTIATE_TEST_SUITE_P(
    Filters, PackageFilterTest,
    testing::Values(
        FilterCase{"PlainPackage", "", NoOptions, true},
        FilterCase{"NotForMac", "macOS=0\n", Packaging, false},
        FilterCase{"MinVersionThisManager", "MinVersion=1002007\n", NoOptions, true},
        FilterCase{"MinVersionNewerManager", "MinVersion=1002008\n", Packaging, false},
        FilterCase{"MinVersionHex", "MinVersion=$F4A17\n", NoOptions, true},
        FilterCase{"SoundSetAIOnly", "IsSoundSet=1\n", {.InstallAIOnly = true}, false},
        FilterCase{"SoundSetAIOnlyPackaging",
                   "IsSoundSet=1\n",
                   {.InstallAIOnly = true, .CreateOffline = true},
                   false},
        FilterCase{"SoundSetUsePL3", "IsSoundSet=1\n", {.UsePL3 = true}, false},
        FilterCase{"SoundSetUsePL3Packaging",
                   "IsSoundSet=1\n",
                   {.UsePL3 = true, .CreateOffline = true},
                   true},
        FilterCase{"SoundSetNoOptions", "IsSoundSet=1\n", NoOptions, true},
        FilterCase{"Vst32Off", "VST32=1\n", NoOptions, false},
        FilterCase{"Vst32On", "VST32=1\n", AllPlugins, true},
        FilterCase{"Vst32Packaging", "VST32=1\n", Packaging, true},
        FilterCase{"Vst64Off", "VST64=1\n", {.InstallVST32 = true, .InstallAAX = true}, false},
        FilterCase{"Vst64On", "VST64=1\n", AllPlugins, true},
        FilterCase{"Vst64Packaging", "VST64=1\n", Packaging, true},
        FilterCase{"AaxOff", "Target=AAX\n", {.InstallVST32 = true, .InstallVST64 = true}, false},
        FilterCase{"AaxOn", "Target=AAX\n", AllPlugins, true},
        FilterCase{"AaxPackaging", "Target=AAX\n", Packaging, true},
        FilterCase{"OtherTargetWithoutAax", "Target=MACAPP\n", NoOptions, true}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// --- proposals --------------------------------------------------------------

struct ProposalCase {
    const char* name;
    // Version on record by package name; a package that is missing here counts as not installed.
    std::map<std::string, int64_t> installed;
    ScanOptions options;
    Actions items;
    // Goes with the first item: 1 with Install, 2 with Update and 3 with UpToDate.
    int status;                  // RowStatus
    // 2 where the row has something to run, 1 where all packages are current.
    int style;                   // RowStyle
    std::vector<IState> iStates; // of A and B after the first item was applied
    int64_t installSize;
    // Computed from the job table, while installSize is the total kept in the scan state. They
    // agree here because only the proposal has been applied; a later Skip brings this one down to
    // 0.
    int64_t actualInstallSize;
};

class ProposalTest : public testing::TestWithParam<ProposalCase> {};

TEST_P(ProposalTest, ProposesTheRowActionFromThePackageStates) {
    const ProposalCase& c = GetParam();
    Scan scan;
    scan.installed = c.installed;
    scan.context.options = c.options;

    // The expectations rest on TwoPackages holding A with version 4 and size 100, then B with
    // version 2 and size 30. Changing either package there shifts the sizes and states in the
    // table below.
    RowModel row = scan.addOne(TwoPackages);

    EXPECT_TRUE(row.hasSelector);
    EXPECT_EQ(row.items, c.items);
    EXPECT_EQ(static_cast<int>(row.Status), c.status);
    EXPECT_EQ(static_cast<int>(row.style), c.style);
    EXPECT_EQ((std::vector<IState>{scan.jobs[0].iState, scan.jobs[1].iState}), c.iStates);
    EXPECT_EQ(scan.state.InstallSize, c.installSize);
    EXPECT_EQ(scan.jobs.ActualInstallSize(), c.actualInstallSize);
}

// Versions are compared for equality, not order: 9 on record against 4 in the manifest is still an
// Update. The row says Install only if no package is on record; with just B installed it says
// Update, A runs and B is skipped, so the size is 100 and not 130. Offline mode removes ReInstall
// from a current row but keeps Repair, while packaging leaves the first item alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProposalTest,
    testing::Values(ProposalCase{"NeverInstalled",
                                 {},
                                 NoOptions,
                                 {RowAction::Install, RowAction::Skip},
                                 1,
                                 2,
                                 {IState::isRun, IState::isRun},
                                 130,
                                 130},
                    ProposalCase{"OneNewerOnServer",
                                 {{"A", 3}, {"B", 2}},
                                 NoOptions,
                                 {RowAction::Update, RowAction::Skip},
                                 2,
                                 2,
                                 {IState::isRun, IState::isSkip},
                                 100,
                                 100},
                    ProposalCase{"OtherVersionOnRecordIsAnUpdate",
                                 {{"A", 9}, {"B", 2}},
                                 NoOptions,
                                 {RowAction::Update, RowAction::Skip},
                                 2,
                                 2,
                                 {IState::isRun, IState::isSkip},
                                 100,
                                 100},
                    ProposalCase{"OneOfTwoInstalled",
                                 {{"B", 2}},
                                 NoOptions,
                                 {RowAction::Update, RowAction::Skip},
                                 2,
                                 2,
                                 {IState::isRun, IState::isSkip},
                                 100,
                                 100},
                    ProposalCase{"AllCurrent",
                                 {{"A", 4}, {"B", 2}},
                                 NoOptions,
                                 {RowAction::UpToDate, RowAction::Repair, RowAction::ReInstall},
                                 3,
                                 1,
                                 {IState::isUpToDate, IState::isUpToDate},
                                 0,
                                 0},
                    ProposalCase{"AllCurrentOffline",
                                 {{"A", 4}, {"B", 2}},
                                 {.OfflineMode = true},
                                 {RowAction::UpToDate, RowAction::Repair},
                                 3,
                                 1,
                                 {IState::isUpToDate, IState::isUpToDate},
                                 0,
                                 0},
                    ProposalCase{"AllCurrentPackaging",
                                 {{"A", 4}, {"B", 2}},
                                 Packaging,
                                 {RowAction::UpToDate},
                                 3,
                                 1,
                                 {IState::isUpToDate, IState::isUpToDate},
                                 0,
                                 0},
                    ProposalCase{"UpdatePackaging",
                                 {{"A", 3}, {"B", 2}},
                                 Packaging,
                                 {RowAction::Update},
                                 2,
                                 2,
                                 {IState::isRun, IState::isSkip},
                                 100,
                                 100},
                    ProposalCase{"NeverInstalledPackaging",
                                 {},
                                 Packaging,
                                 {RowAction::Install},
                                 1,
                                 2,
                                 {IState::isRun, IState::isRun},
                                 130,
                                 130},
                    ProposalCase{"NeverInstalledOffline",
                                 {},
                                 {.OfflineMode = true},
                                 {RowAction::Install, RowAction::Skip},
                                 1,
                                 2,
                                 {IState::isRun, IState::isRun},
                                 130,
                                 130}),
    [](const testing::TestParamInfo<ProposalCase>& info) { return std::string(info.param.name); });

TEST(ProductScanTest, FillsTheJobFromTheManifest) {
    Scan scan;
    // An older version on record than the manifest's 3 makes Kit run as an update.
    scan.installed = {{"Kit", 2}};
    // Longer than the 255 characters a job keeps of an edition ID or name, so the cut shows in
    // both fields.
    const std::string longText(300, 'e');
    RowModel row = scan.addOne("[General]\nVersion=412\n"
                               "[Skipped]\nmacOS=0\n"
                               "[Kit]\nName=Kit Sounds\nVersion=3\nSize=$10\nEditionID=" +
                               longText + "\nEditionName=" + longText +
                               "\nLocation=1:kits/kit\nLocation1=2:kit.zip\n"
                               "[Bare]\n");
    // The package with macOS=0 takes no slot and leaves no gap: Kit is in slot 0 and Bare in slot
    // 1.
    ASSERT_EQ(scan.state.jobCount, 2);

    const TbxDownload& kit = scan.jobs[0];
    EXPECT_TRUE(kit.InUse);
    EXPECT_EQ(kit.ProductIndex, 0);
    EXPECT_EQ(kit.dName, "Kit");
    EXPECT_EQ(kit.ProductName, "Kit Sounds");
    EXPECT_EQ(kit.Target, "MAIN");
    EXPECT_EQ(kit.Version, 3);
    // The manifest's $10 is hexadecimal, so the size is 16.
    EXPECT_EQ(kit.Size, 16);
    EXPECT_EQ(kit.editionID, std::string(255, 'e'));
    EXPECT_EQ(kit.editionname, std::string(255, 'e'));
    EXPECT_EQ(kit.dState, DState::dsPending);
    EXPECT_EQ(kit.dCompletion, 0);
    EXPECT_EQ(kit.iState, IState::isRun);
    // Directly after the scan oiState and oNoCache hold the same values as iState and NoCache.
    EXPECT_EQ(kit.oiState, IState::isRun);
    EXPECT_TRUE(kit.NoCache);
    EXPECT_TRUE(kit.oNoCache);
    EXPECT_FALSE(kit.Installed);
    // Server mode 1 with mirror 1 up: the alternate on mirror 1, no extension.
    EXPECT_EQ(kit.URL, "https://files.mirrorhost.net/kit.zip");
    EXPECT_TRUE(kit.HandleRedirect);

    const TbxDownload& bare = scan.jobs[1];
    EXPECT_EQ(bare.ProductName, "Unknown");
    EXPECT_EQ(bare.Target, "MAIN");
    // A package without a Version gets 1; it does not inherit the 412 of [General].
    EXPECT_EQ(bare.Version, 1);
    EXPECT_EQ(bare.Size, 0);
    EXPECT_EQ(bare.editionID, "");
    EXPECT_FALSE(scan.jobs[2].InUse);
    // Bare is not on record, but Kit is, and one installed package is enough to make the row an
    // Update.
    EXPECT_EQ(row.items, (Actions{RowAction::Update, RowAction::Skip}));
}

// --- package digests ---------------------------------------------------------------

struct DigestCase {
    const char* name;
    // Owned strings, because the rows join their text from pieces; a pointer into such a temporary
    // would dangle once the row is built.
    std::string keys; // of the package section
    std::string sha256;
};

class PackageDigestTest : public testing::TestWithParam<DigestCase> {};

TEST_P(PackageDigestTest, TheJobCarriesTheManifestsDigestInLowerCase) {
    const DigestCase& c = GetParam();
    Scan scan;
    (void)scan.addOne("[General]\nVersion=1\n[Pkg]\nLocation=1:p\n" + c.keys);
    ASSERT_EQ(scan.state.jobCount, 1);
    // Blanks around the key and the value are dropped and capitals are lowered, so the two
    // spellings of the digest below compare equal. A value that is no digest goes through the same
    // steps and is not emptied.
    EXPECT_EQ(scan.jobs[0].SHA256, c.sha256);
}

const std::string Digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string DigestInCapitals =
    "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

INSTANTIATE_TEST_SUITE_P(
    Digests, PackageDigestTest,
    testing::Values(DigestCase{"Absent", "", ""}, DigestCase{"Empty", "SHA256=\n", ""},
                    DigestCase{"LowerCase", "SHA256=" + Digest + "\n", Digest},
                    DigestCase{"Capitals", "SHA256=" + DigestInCapitals + "\n", Digest},
                    DigestCase{"Padded", "SHA256 =  " + DigestInCapitals + "  \n", Digest},
                    // Kept, so that the run fails the job instead of skipping the check.
                    DigestCase{"Malformed", "SHA256=Not-A-Digest\n", "not-a-digest"}),
    [](const testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

TEST(ProductScanTest, OfflineUsesThePrimaryLocationAndKeepsTheSoundOnlyKind) {
    Scan scan;
    scan.context.options.OfflineMode = true;
    // Without a locations table code 1 has no base URL, so the address begins with XXX.
    scan.context.locations = IniText();
    (void)scan.addOne("[General]\nVersion=1\n[Old]\nConvert=1\nLocation=1:old\n"
                      "Location1=2:old.zip\n");
    // The path and extension show which location was used: the primary gives old plus .bxp3 for
    // Convert=1, whereas the alternate would have kept old.zip as it is.
    EXPECT_EQ(scan.jobs[0].URL, "XXXold.bxp3");
    EXPECT_TRUE(scan.jobs[0].SoundsOnly);
}

TEST(ProductScanTest, ReportsEachPreparationStepOnTheStatusLine) {
    Scan scan;
    (void)scan.addOne("[General]\nVersion=1\n[Skip]\nmacOS=0\n[Kit]\n");
    // The text and order are fixed. A filtered package reports only its first line, as the filter
    // acts before the PREP steps, and [General] reports nothing because it is not a package. The
    // closing line names P, which is no section of this manifest.
    EXPECT_EQ(scan.statuses,
              (Items{"Preparing Skip", "Preparing Kit", "PREP-D2 Kit", "PREP-D2A Kit",
                     "PREP-D2B Kit", "PREP-D3 Kit", "PREP-D3B Kit", "Preparing P"}));
}

TEST(ProductScanTest, FailedManifestGivesInstallRowWithoutJobs) {
    Scan scan;
    // A failed fetch arrives as manifest text that begins with ERROR. The scan must not read
    // packages from it, yet the row still offers Install.
    RowModel row = scan.addOne("ERROR: Could not connect to server");
    EXPECT_EQ(row.items, (Actions{RowAction::Install, RowAction::Skip}));
    EXPECT_EQ(row.Status, RowStatus::NothingInstalled);
    EXPECT_EQ(row.style, RowStyle::Pending);
    EXPECT_EQ(scan.jobsInUse(), 0);
    // The row looks pending but has no jobs behind it, so it cannot by itself make an installation
    // startable.
    EXPECT_FALSE(scan.jobs.HasRunnableJob());
}

// --- row actions after the scan -------------------------------------------------

TEST(ProductScanTest, SkipOnTheOnlyRowWithWorkDisablesStartInstallation) {
    Scan scan;
    (void)scan.addOne(TwoPackages);
    // Makes sure there was work before the Skip; otherwise the checks after it would pass without
    // proving anything.
    ASSERT_TRUE(scan.jobs.HasRunnableJob());

    EXPECT_EQ(scan.jobs.ApplyRowAction(0, RowAction::Skip), RowStyle::Done);

    EXPECT_FALSE(scan.jobs.HasRunnableJob());
    EXPECT_EQ(scan.jobs.ActualInstallSize(), 0);
    EXPECT_EQ(scan.jobs[0].dState, DState::dsSkipped);
    // Both jobs are dsSkipped by now and still counted, so CountPending does not go by dState. It
    // keeps the result of the scan, whatever the user picks on the row.
    EXPECT_EQ(scan.jobs.CountPending(), 2) << "Connect still reports the new files";
}

TEST(ProductScanTest, RepairThenUpdateOnAnUpToDateRowReturnsToTheProposal) {
    Scan scan;
    scan.installed = {{"A", 4}, {"B", 2}};
    (void)scan.addOne(TwoPackages);
    EXPECT_EQ(scan.jobs.CountPending(), 0);

    (void)scan.jobs.ApplyRowAction(0, RowAction::Repair);
    // One call with product index 0 changes both slots, as both jobs belong to that product.
    // Repair makes current packages run and clears NoCache, which a scan sets for a package it
    // wants to update.
    for (size_t s : {0, 1}) {
        EXPECT_EQ(scan.jobs[s].iState, IState::isRun);
        EXPECT_FALSE(scan.jobs[s].NoCache);
    }
    // Both packages run now, so the sum is 100 + 30.
    EXPECT_EQ(scan.jobs.ActualInstallSize(), 130);

    (void)scan.jobs.ApplyRowAction(0, RowAction::Update);
    // Update runs only what differs from the record, and here nothing does. The jobs become isSkip
    // and not isUpToDate again, and dState stays pending, unlike after a Skip, which sets
    // dsSkipped.
    for (size_t s : {0, 1}) {
        EXPECT_EQ(scan.jobs[s].iState, IState::isSkip);
        EXPECT_EQ(scan.jobs[s].dState, DState::dsPending);
    }
    EXPECT_FALSE(scan.jobs.HasRunnableJob());
}

} // namespace
