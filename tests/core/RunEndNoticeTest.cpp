/*
 * Checks when the end of a run is told on the desktop: only if it lasted at least LongRunMs and
 * the window is not active. ManualClock lets hours pass by adding to now, and FakeNotifier keeps
 * the notices to be counted. A start has to come before each end, since an end uses up the start
 * it is measured from.
 */
#include "app/run/RunEndNotice.h"

#include "FakeNotifier.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

using pelorin::app::RunEndNotice;

namespace {

struct NoticeCase {
    const char* name;
    std::int64_t runMs;
    bool windowActive;
    bool notified;
    bool desktop = true; // none: the command line, where the end is not told anywhere
};

class RunEndNoticeTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(RunEndNoticeTest, OnlyALongRunWhoseEndNobodyWatchesIsNotified) {
    const NoticeCase& c = GetParam();
    // Starting away from zero makes sure that the difference of two readings counts, not the later
    // reading itself.
    ManualClock clock(1'000'000);
    FakeNotifier desktop;
    desktop.active = c.windowActive;
    // Without a desktop the notice gets a null pointer and must cope with it; the fake then stays
    // empty.
    RunEndNotice notice(clock, c.desktop ? &desktop : nullptr);

    notice.runStarted();
    clock.now += c.runMs;
    notice.runEnded("Installation completed: 3 packages");

    // Stops the test here on a wrong count, before notices[0] is read from an empty list.
    ASSERT_EQ(desktop.notices.size(), c.notified ? 1u : 0u);
    if (c.notified) {
        EXPECT_EQ(desktop.notices[0].summary, "Pelorin Manager");
        EXPECT_EQ(desktop.notices[0].body, "Installation completed: 3 packages");
    }
}

// The limit itself counts as long; one millisecond less does not.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunEndNoticeTest,
    testing::Values(NoticeCase{"LongAndElsewhere", RunEndNotice::LongRunMs, false, true},
                    NoticeCase{"HoursAndElsewhere", 3 * 3600 * 1000, false, true},
                    NoticeCase{"LongAndWatched", RunEndNotice::LongRunMs * 10, true, false},
                    NoticeCase{"ShortAndElsewhere", RunEndNotice::LongRunMs - 1, false, false},
                    NoticeCase{"LongWithoutADesktop", RunEndNotice::LongRunMs, false, false,
                               false}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

TEST(RunEndNoticeRunsTest, EachRunIsMeasuredFromItsOwnStartAndNotifiedOnce) {
    ManualClock clock;
    FakeNotifier desktop;
    RunEndNotice notice(clock, &desktop);

    clock.now += RunEndNotice::LongRunMs * 2; // the window was open a long time
    notice.runStarted();
    clock.now += 1'000;
    notice.runEnded("Installation cancelled.");
    // Measured from the creation of the notice, this run of 1'000 ms would seem longer than twice
    // the limit.
    EXPECT_TRUE(desktop.notices.empty()) << "a short run after a long wait";

    notice.runStarted();
    clock.now += RunEndNotice::LongRunMs;
    notice.runEnded("Installation completed: 1 package");
    notice.runEnded("Installation completed: 1 package"); // no run started since
    EXPECT_EQ(desktop.notices.size(), 1u);
}

} // namespace
