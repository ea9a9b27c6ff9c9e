/*
 * Checks the one-line summary and the percentage that FigureRun makes from a job table, a progress
 * snapshot and the planned download size. The rows share one fixed set of jobs, and small builders
 * compose their snapshots. The parameterized test fills a new table for each row, computes the
 * figures once and compares text, percent and package count.
 */
#include "engine/worker/RunFigures.h"

#include "model/JobTable.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::model;
using namespace pelorin::engine;

namespace {

constexpr std::int64_t MB = 1'000'000;

// Five slots: four selected for the run, one (slot 2) skipped.
void FillJobs(JobTable& jobs) {
    const char* names[] = {"PL4_Core", "PL4_Kits", "PL4_Old", "FAC_Sounds", "PL4_Docs"};
    // The bound must match the number of names above. Slots count from 0 and packages from 1, so
    // slot 1 is package 2; past the skipped slot the two agree, and slot 3 is package 3.
    for (std::size_t slot = 0; slot < 5; ++slot) {
        TbxDownload& job = jobs[slot];
        job.InUse = true;
        job.dName = names[slot];
        job.iState = slot == 2 ? IState::isSkip : IState::isRun;
    }
}

struct FiguresCase {
    const char* name;
    WorkerProgress progress;
    std::int64_t downloadBytes;
    std::string text;
    int percent;
};

WorkerProgress At(std::int32_t slot, std::int64_t finished, std::int64_t file, bool active = true,
                  std::int32_t speed = 0) {
    WorkerProgress p;
    p.runSlot = slot;
    p.finishedBytes = finished;
    p.fileBytes = file;
    p.active = active;
    p.speed = speed;
    return p;
}

// Changes its own copy, so it can wrap a call of At inside a row. The wait is shown in whole
// seconds, rounded up: 3200 ms reads as 4 s.
WorkerProgress Retrying(WorkerProgress p, std::int64_t inMs) {
    p.retryInMs = inMs;
    return p;
}

WorkerProgress Resuming(WorkerProgress p, std::int64_t from) {
    p.resumingFrom = from;
    return p;
}

class RunFiguresTest : public testing::TestWithParam<FiguresCase> {};

TEST_P(RunFiguresTest, TellsWhereTheRunStandsAsAWhole) {
    JobTable jobs;
    FillJobs(jobs);
    const FiguresCase& c = GetParam();
    const RunFigures f = FigureRun(jobs, c.progress, c.downloadBytes);
    EXPECT_EQ(f.text(), c.text);
    EXPECT_EQ(f.percent(), c.percent);
    // The count comes from the table and not from the progress, so it is 4 even before the first
    // package.
    EXPECT_EQ(f.packages, 4);
}

// Speed counts thousands of bytes per second: 600 MB left at 2000 take 300 s, shown as 5 min.
// Minutes are rounded up, as 100 MB at 500 take 200 s and read 4 min. Percent is cut off, so 600
// of 900 gives 66. When more arrives than planned the total grows with it: 5 MB against 2 MB reads
// 100%, not 250%.
INSTANTIATE_TEST_SUITE_P(
    Snapshots, RunFiguresTest,
    testing::Values(
        FiguresCase{"before the first package", At(-1, 0, 0, false), 900 * MB, "", 0},
        FiguresCase{"first package, time left at the present speed", At(0, 0, 300 * MB, true, 2000),
                    900 * MB, "Package 1 of 4, 300 of 900 MB (33%), 5 min left", 33},
        // Skipped jobs are not packages of the run: slot 3 is the third.
        FiguresCase{"a skipped job does not count", At(3, 500 * MB, 100 * MB, true, 100'000),
                    900 * MB, "Package 3 of 4, 600 of 900 MB (66%), 3 s left", 66},
        // A resumed file: 200 MB were on disk from the run before, 100 MB
        // came in this run; the file stands at 300 MB, counted once.
        FiguresCase{"resumed file counts its kept bytes once", At(1, 0, 300 * MB, true, 500),
                    400 * MB, "Package 2 of 4, 300 of 400 MB (75%), 4 min left", 75},
        FiguresCase{"waiting to resume", Resuming(At(1, 0, 200 * MB, true, 0), 200 * MB), 400 * MB,
                    "Package 2 of 4: Resuming PL4_Kits from 200 MB, 200 of 400 MB (50%)", 50},
        FiguresCase{"waiting to retry", Retrying(At(0, 0, 3'400'000, true, 800), 3200), 8 * MB,
                    "Package 1 of 4: Retrying PL4_Core in 4 s\u2026, 3.4 of 8.0 MB (42%)", 42},
        FiguresCase{"installing: no speed, no time", At(4, 900 * MB, 0, false, 0), 900 * MB,
                    "Package 4 of 4, 900 of 900 MB (100%)", 100},
        FiguresCase{"all from the cache: nothing to download", At(3, 0, 0, false), 0,
                    "Package 3 of 4", 0},
        // A cached package found damaged is downloaded after all.
        FiguresCase{"more arrives than was planned", At(1, 0, 5 * MB, true, 0), 2 * MB,
                    "Package 2 of 4, 5.0 of 5.0 MB (100%)", 100},
        FiguresCase{"hours left", At(0, 0, 0, true, 100), 900 * MB,
                    "Package 1 of 4, 0 of 900 MB (0%), 2 h 30 min left", 0}),
    RowNames([](const FiguresCase& c) { return c.name; }));

} // namespace
