/*
 * Checks which jobs of a run are reported as unfinished and how they are worded. A JobTable is
 * filled by hand and given to UnfinishedJobs with a packaging flag; a returned job then goes to
 * UnfinishedLine with the same flag, which picks between "Not installed" and "Not packaged". A job
 * is expected in the list when the run was to carry it out (isRun) and its download state falls
 * short of the end for that mode.
 */
#include "cli/UnfinishedJobs.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace pelorin::model;
using namespace pelorin::cli;

namespace {

struct JobCase {
    const char* name;
    IState iState;
    bool installed; // before the run
    DState dState;
    bool packaging;
    // Empty means that the job must be missing from the list, not that its line is blank.
    std::optional<std::string> line; // what the command line says of the job, if anything
};

class UnfinishedJobTest : public testing::TestWithParam<JobCase> {};

TEST_P(UnfinishedJobTest, OnlyAJobTheRunTookOnAndDidNotFinishIsNamed) {
    const JobCase& c = GetParam();
    JobTable jobs;
    TbxDownload& job = jobs[0];
    job.InUse = true;
    job.ProductName = "Vintage Kits";
    job.dName = "VK_Kits";
    job.iState = c.iState;
    job.Installed = c.installed;
    job.dState = c.dState;

    const std::vector<UnfinishedJob> unfinished = UnfinishedJobs(jobs, c.packaging);
    if (!c.line) {
        EXPECT_TRUE(unfinished.empty());
        return;
    }
    // Stops the test on a wrong size, since the next line reads element 0.
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(UnfinishedLine(unfinished[0], c.packaging), *c.line);
}

// dsInstalling is read by mode: when installing, the job was left unpacking and is named; when
// packaging, it is already stored and is not. Being installed before does not excuse a job, as the
// repair row shows: with isRun and still pending, it is named.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnfinishedJobTest,
    testing::Values(JobCase{"installed by the run", IState::isRun, false, DState::dsCompleted, false, std::nullopt},
                    JobCase{"missing from the offline cache", IState::isRun, false, DState::dsPending, false,
                            "Not installed: Vintage Kits [VK_Kits]: Pending"},
                    JobCase{"failed", IState::isRun, false, DState::dsFailed, false,
                            "Not installed: Vintage Kits [VK_Kits]: Failed"},
                    JobCase{"cut off while downloading", IState::isRun, false, DState::dsDownloading, false,
                            "Not installed: Vintage Kits [VK_Kits]: Downloading"},
                    JobCase{"left unpacking", IState::isRun, false, DState::dsInstalling, false,
                            "Not installed: Vintage Kits [VK_Kits]: Installing"},
                    JobCase{"a repair of an installed package that did not run", IState::isRun, true,
                            DState::dsPending, false, "Not installed: Vintage Kits [VK_Kits]: Pending"},
                    JobCase{"skipped by the user", IState::isSkip, false, DState::dsSkipped, false, std::nullopt},
                    JobCase{"already installed", IState::isSkip, true, DState::dsPending, false, std::nullopt},
                    JobCase{"marked up to date", IState::isUpToDate, true, DState::dsCompleted, false,
                            std::nullopt},
                    JobCase{"stored by packaging", IState::isRun, false, DState::dsInstalling, true, std::nullopt},
                    JobCase{"not stored by packaging", IState::isRun, false, DState::dsPending, true,
                            "Not packaged: Vintage Kits [VK_Kits]: Pending"}),
    RowNames([](const JobCase& c) { return std::string(c.name); }));

TEST(UnfinishedJobs, AreListedInSlotOrderUpToTheFirstSlotNotInUse) {
    JobTable jobs;
    const char* names[] = {"A", "B", "C", "D"};
    const DState states[] = {DState::dsFailed, DState::dsCompleted, DState::dsPending, DState::dsPending};
    for (std::size_t slot = 0; slot < 4; ++slot) {
        // Slot 3 alone is not in use. D is otherwise set up like C, so InUse is what keeps it out.
        jobs[slot].InUse = slot != 3;
        jobs[slot].dName = names[slot];
        jobs[slot].iState = IState::isRun;
        jobs[slot].dState = states[slot];
    }
    // A scan that merely skipped free slots would go on to this one, whereas the list has to end
    // at slot 3.
    jobs[4].InUse = true; // past the end of the table's jobs: never run
    jobs[4].iState = IState::isRun;

    const std::vector<UnfinishedJob> unfinished = UnfinishedJobs(jobs, false);
    ASSERT_EQ(unfinished.size(), 2u);
    EXPECT_EQ(unfinished[0].packageName, "A");
    EXPECT_EQ(unfinished[0].dState, DState::dsFailed);
    EXPECT_EQ(unfinished[1].packageName, "C");
    EXPECT_EQ(unfinished[1].dState, DState::dsPending);
}

} // namespace
