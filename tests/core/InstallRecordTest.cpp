// Which packages a run records as installed, and when: a staged archive only
// counts once the elevated step has moved it into the system folders.
#include "install/run/InstallRecord.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "model/JobTable.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::install;

namespace {

class InstallRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(log.open(dir.file("log.txt")));
        ASSERT_TRUE(ini.open(iniPath()).ok());
        // As the run leaves them: the core unpacked and on record, the two
        // archives staged and waiting for the step.
        add(0, "PL4_Core", 3, StagedRecord::None, DState::dsCompleted);
        add(1, "PL4_Plugins", 5, StagedRecord::VersionAndEdition, DState::dsCompleted);
        add(2, "PL4_App", 412, StagedRecord::Version, DState::dsCompleted);
        jobs[1].editionID = "PL4-PLUG";
        jobs[1].editionname = "Pelorin 4 Plug-ins";
        ASSERT_TRUE(RecordInstalled(ini, jobs[0], false, log).ok());
    }

    void add(std::size_t slot, const std::string& name, int64_t version, StagedRecord awaits,
             DState dState) {
        TbxDownload& job = jobs[slot];
        job.InUse = true;
        job.dName = name;
        job.Version = version;
        job.iState = IState::isRun;
        job.dState = dState;
        job.awaitsElevatedStep = awaits;
    }
    std::string iniPath() const { return dir.file("installer.ini"); }

    TempDir dir;
    Log log;
    IniFile ini;
    JobTable jobs;
};

TEST_F(InstallRecordTest, AfterTheStepSucceededTheStagedPackagesAreRecordedAndCompleted) {
    EXPECT_TRUE(SettleStagedJobs(jobs, ini, true, log).empty());

    IniFile saved(iniPath()); // on disk, not only in memory
    EXPECT_EQ(saved.readInteger("Packages", "PL4_Core", -1), 3);
    EXPECT_EQ(saved.readInteger("Packages", "PL4_Plugins", -1), 5);
    EXPECT_EQ(saved.readInteger("Packages", "PL4_App", -1), 412);
    EXPECT_EQ(saved.readString("Edition", "PL4-PLUG", ""), "Pelorin 4 Plug-ins");
    for (std::size_t slot : {1u, 2u}) {
        EXPECT_EQ(jobs[slot].dState, DState::dsCompleted);
        EXPECT_EQ(jobs[slot].awaitsElevatedStep, StagedRecord::None);
    }
}

TEST_F(InstallRecordTest, AfterTheStepFailedTheStagedPackagesFailAndNothingIsRecorded) {
    EXPECT_EQ(SettleStagedJobs(jobs, ini, false, log),
              (std::vector<std::string>{"PL4_Plugins", "PL4_App"}));

    IniFile saved(iniPath());
    EXPECT_EQ(saved.readInteger("Packages", "PL4_Core", -1), 3);
    EXPECT_FALSE(saved.hasKey("Packages", "PL4_Plugins"));
    EXPECT_FALSE(saved.hasKey("Packages", "PL4_App"));
    EXPECT_FALSE(saved.hasKey("Edition", "PL4-PLUG"));
    EXPECT_EQ(jobs[0].dState, DState::dsCompleted);
    EXPECT_EQ(jobs[1].dState, DState::dsFailed);
    EXPECT_EQ(jobs[2].dState, DState::dsFailed);

    // Settled once: a second look finds nothing waiting.
    EXPECT_TRUE(SettleStagedJobs(jobs, ini, true, log).empty());
    EXPECT_FALSE(IniFile(iniPath()).hasKey("Packages", "PL4_Plugins"));
}

} // namespace
