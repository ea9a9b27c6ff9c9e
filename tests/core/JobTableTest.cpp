/*
 * Checks how the job table rewrites, clears, sizes and counts its slots. Most tests fill chosen
 * slots by hand, make one call on the table, and read back either the slots or the returned total.
 * Each job carries a computed proposal (oiState, oNoCache) beside its current codes (iState,
 * dState, NoCache), and the row action tests show which of the two an action uses. Two suites run
 * from tables of cases, so a new rule is added there as a row. No state is shared, because each
 * test builds its own table.
 */
#include "model/JobTable.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::model;

namespace {

struct Codes {
    IState iState;
    DState dState;
    bool NoCache;
    bool operator==(const Codes&) const = default;
};

// gtest finds this operator when a comparison fails and prints the codes as numbers.
std::ostream& operator<<(std::ostream& out, const Codes& c) {
    return out << "{iState " << static_cast<int>(c.iState) << ", dState "
               << static_cast<int>(c.dState) << ", NoCache " << c.NoCache << "}";
}

Codes codesOf(const TbxDownload& job) {
    return {job.iState, job.dState, job.NoCache};
}

// Sets the computed proposal only. The current iState, dState and NoCache stay as they were, so a
// test that depends on them must set them itself.
void fill(TbxDownload& job, int32_t product, IState computed, bool computedNoCache) {
    job.InUse = true;
    job.ProductIndex = product;
    job.oiState = computed;
    job.oNoCache = computedNoCache;
}

// Both jobs sit on the same row, and each starts with a NoCache opposite to its computed one. That
// tells a restored value from an untouched one: Update turns false into true for the first job,
// while Install leaves it false.
struct ActionCase {
    RowAction action;
    Codes toRun;  // job computed isRun, NoCache true; currently NoCache false
    Codes toSkip; // job computed isSkip, NoCache false; currently NoCache true
    std::optional<RowStyle> style;
};

class RowActionTest : public testing::TestWithParam<ActionCase> {};

TEST_P(RowActionTest, RewritesTheJobsOfTheRowOnly) {
    const ActionCase& c = GetParam();
    JobTable jobs;
    fill(jobs[0], 2, IState::isRun, true);
    fill(jobs[1], 2, IState::isSkip, false);
    fill(jobs[2], 3, IState::isRun, true);
    jobs[3].ProductIndex = 2; // a free slot of the same row
    // No case expects dsFailed afterwards, so a rewritten job shows in dState even for UpToDate,
    // which leaves iState at the value it already had.
    const Codes before{IState::isUpToDate, DState::dsFailed, false};
    for (size_t s : {0, 2, 3}) {
        jobs[s].iState = before.iState;
        jobs[s].dState = before.dState;
        jobs[s].NoCache = before.NoCache;
    }
    jobs[1].iState = IState::isUpToDate;
    jobs[1].dState = DState::dsFailed;
    jobs[1].NoCache = true;

    EXPECT_EQ(jobs.ApplyRowAction(2, c.action), c.style);

    EXPECT_EQ(codesOf(jobs[0]), c.toRun);
    EXPECT_EQ(codesOf(jobs[1]), c.toSkip);
    EXPECT_EQ(codesOf(jobs[2]), before) << "another row";
    EXPECT_EQ(codesOf(jobs[3]), before) << "a slot not in use";
}

// Update is the one action here whose result follows the computed state, so its two jobs end as
// isRun and isSkip. Repair forces NoCache to false and ReInstall forces it to true, whereas Skip
// and UpToDate leave it alone.
INSTANTIATE_TEST_SUITE_P(
    Actions, RowActionTest,
    testing::Values(ActionCase{RowAction::Install,
                               {IState::isRun, DState::dsPending, false},
                               {IState::isRun, DState::dsPending, true},
                               RowStyle::Pending},
                    ActionCase{RowAction::Repair,
                               {IState::isRun, DState::dsPending, false},
                               {IState::isRun, DState::dsPending, false},
                               RowStyle::Pending},
                    ActionCase{RowAction::ReInstall,
                               {IState::isRun, DState::dsPending, true},
                               {IState::isRun, DState::dsPending, true},
                               RowStyle::Pending},
                    ActionCase{RowAction::Update,
                               {IState::isRun, DState::dsPending, true},
                               {IState::isSkip, DState::dsPending, false},
                               RowStyle::Pending},
                    ActionCase{RowAction::Skip,
                               {IState::isSkip, DState::dsSkipped, false},
                               {IState::isSkip, DState::dsSkipped, true},
                               RowStyle::Done},
                    ActionCase{RowAction::UpToDate,
                               {IState::isUpToDate, DState::dsCompleted, false},
                               {IState::isUpToDate, DState::dsCompleted, true},
                               RowStyle::Done}),
    RowNames([](const ActionCase& c) { return std::string(RowActionText(c.action)); }));

// The only job is on row 1, so an action on row 4 matches nothing and returns no style.
TEST(JobTableTest, RowWithoutJobsKeepsItsStyle) {
    JobTable jobs;
    fill(jobs[0], 1, IState::isRun, true);
    EXPECT_EQ(jobs.ApplyRowAction(4, RowAction::Skip), std::nullopt);
}

// Only the flags and byte counts are cleared. URL, iState and ProductIndex outlive Reset, so a
// reader must look at InUse before relying on them.
TEST(JobTableTest, ResetEmptiesSlotsAndKeepsTheRest) {
    JobTable jobs;
    // This reference to the last slot is read again after Reset, which therefore has to clear the
    // slots in place.
    TbxDownload& job = jobs[200];
    fill(job, 5, IState::isRun, true);
    job.Installed = job.NoCache = true;
    job.Size = 10;
    job.Downloaded = 10;
    job.URL = "https://x/";
    job.iState = IState::isSkip;

    jobs.Reset();

    EXPECT_FALSE(job.InUse);
    EXPECT_FALSE(job.Installed);
    EXPECT_FALSE(job.NoCache);
    EXPECT_EQ(job.Size, 0);
    EXPECT_EQ(job.Downloaded, 0);
    EXPECT_EQ(job.URL, "https://x/");
    EXPECT_EQ(job.iState, IState::isSkip);
    EXPECT_EQ(job.ProductIndex, 5);
}

TEST(JobTableTest, HasExactly201SlotsAndRefusesSlot201) {
    JobTable jobs;
    EXPECT_EQ(jobs.size(), 201u);
    EXPECT_NO_THROW((void)jobs[200]);
    EXPECT_THROW((void)jobs[201], std::out_of_range);
}

TEST(JobTableTest, ActualInstallSizeCountsRunnableJobsInEverySlot) {
    JobTable jobs;
    EXPECT_FALSE(jobs.HasRunnableJob());
    EXPECT_EQ(jobs.ActualInstallSize(), 0);

    fill(jobs[0], 0, IState::isRun, true);
    jobs[0].Size = 100;
    jobs[0].iState = IState::isSkip;
    fill(jobs[1], 0, IState::isRun, true);
    jobs[1].Size = 7;
    jobs[1].iState = IState::isUpToDate;
    // InUse is left unset here, so neither isRun nor the 1000 bytes may count.
    jobs[150].iState = IState::isRun; // not in use
    jobs[150].Size = 1000;
    EXPECT_FALSE(jobs.HasRunnableJob());
    EXPECT_EQ(jobs.ActualInstallSize(), 0);

    // Slot 200, behind free slots, still counts.
    fill(jobs[200], 1, IState::isRun, true);
    jobs[200].iState = IState::isRun;
    // Larger than a signed 32-bit integer can hold (2147483647), so the sum has to be 64-bit.
    jobs[200].Size = 3000000000LL;
    // Slot 0 now runs and adds its 100 bytes, giving 3000000100. The 7 bytes of slot 1 stay out
    // because it is up to date.
    jobs[0].iState = IState::isRun;
    EXPECT_TRUE(jobs.HasRunnableJob());
    EXPECT_EQ(jobs.ActualInstallSize(), 3000000100LL);
}

struct PendingCase {
    bool inUse;
    bool installed;
    IState iState;
    bool counted;
};

class CountPendingTest : public testing::TestWithParam<PendingCase> {};

// A job is pending when it is in use, not installed, and either isRun or isSkip. Only slot 7 is
// touched, so the count is 1 or 0.
TEST_P(CountPendingTest, CountsJobsNotInstalledThatRunOrAreSkipped) {
    const PendingCase& c = GetParam();
    JobTable jobs;
    jobs[7].InUse = c.inUse;
    jobs[7].Installed = c.installed;
    jobs[7].iState = c.iState;
    EXPECT_EQ(jobs.CountPending(), c.counted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CountPendingTest,
                         testing::Values(PendingCase{true, false, IState::isRun, true},
                                         PendingCase{true, false, IState::isSkip, true},
                                         PendingCase{true, false, IState::isUpToDate, false},
                                         PendingCase{true, true, IState::isSkip, false},
                                         PendingCase{true, true, IState::isRun, false},
                                         PendingCase{false, false, IState::isRun, false}),
                         RowNames([](const PendingCase& c) {
                             // The iState number separates cases with equal flags, as gtest needs
                             // unique names within a suite.
                             return std::string(c.inUse ? "inUse" : "free") +
                                    (c.installed ? "_installed" : "") + "_iState" +
                                    std::to_string(static_cast<int>(c.iState));
                         }));

TEST(JobTableTest, CopyOfAJobIsIndependentOfTheTable) {
    JobTable jobs;
    fill(jobs[0], 1, IState::isRun, true);
    jobs[0].dState = DState::dsDownloading;
    jobs[0].URL = "https://a/";

    // Changing the slot afterwards must not reach the copy, and that includes the text of its URL.
    TbxDownload copy = jobs[0];
    jobs[0].dState = DState::dsFailed;
    jobs[0].URL = "https://b/";

    EXPECT_EQ(copy.dState, DState::dsDownloading);
    EXPECT_EQ(copy.oiState, IState::isRun);
    EXPECT_EQ(copy.URL, "https://a/");
}

} // namespace
