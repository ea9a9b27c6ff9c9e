// The program's phase on the real manager: the faults that once let an action
// land where it corrupted a run, each as a named case, and random sequences
// of clicks and of answers arriving late, failing or cancelled.
#include "app/Manager.h"
#include "model/JobTable.h"

#include "FakeView.h"
#include "HttpsTestServer.h"
#include "JobLines.h"
#include "LocalSettings.h"
#include "ManagerRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::app;

using namespace std::chrono_literals;

namespace {

constexpr int Products = 3;

std::string CatalogText() {
    std::string text;
    for (int i = 0; i < Products; ++i)
        text += "[P" + std::to_string(i) + "]\nName=Product " + std::to_string(i) + "\nManifest=m" +
                std::to_string(i) + "\nStatus=OK\n";
    return text;
}

std::string ManifestText(int i) {
    const std::string name = "P" + std::to_string(i);
    return "[General]\nVersion=1\n[" + name + "]\nName=" + name +
           "\nVersion=2\nSize=" + std::to_string(100 * (i + 1)) + "\nLocation=1:" + name + "\n";
}

bool IsVerdict(const std::string& status) {
    return status.rfind("New files available", 0) == 0 ||
           status == "Your installation is up-to-date." ||
           status.rfind("Not every product could be checked", 0) == 0;
}

class ManagerPhaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/probe", [](const httplib::Request&, httplib::Response&) {});
        s.Get("/static/pl4license.rtf", [this](const httplib::Request&, httplib::Response& res) {
            licenceAsked = true;
            waitWhileHeld();
            res.set_content(std::string(4001, 'L'), "text/plain");
        });
        s.Get("/pl4_main.php", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string com = req.get_param_value("COM");
            std::string body;
            if (com == "1") {
                body = "OK[N=Jane Doe][E=jane@example.com]";
            } else if (com == "3") {
                body = "[Locations]\n1=" + server.url("/files/") + "\n[Priority]\nMode=1\n";
            } else if (com == "10") {
                body = CatalogText();
            } else if (com == "11") {
                const std::string mid = req.get_param_value("MID");
                manifestAsked = true;
                waitWhileHeld();
                if (failingManifests.load() & (1 << (mid.back() - '0'))) {
                    res.status = 500;
                    return;
                }
                body = ManifestText(mid.back() - '0');
            }
            res.set_content(body, "text/plain");
        });
        for (int i = 0; i < 3; ++i)
            s.Get("/mirror" + std::to_string(i) + "/server_status.txt",
                  [](const httplib::Request&, httplib::Response& res) {
                      res.set_content("OK\n", "text/plain");
                  });
        server.start();
        settings = LocalSettings(server, dir);
        view.key = "KEY-4711";
    }

    void TearDown() override { release(); }

    // The options stored before: AI files only, so that turning it off asks
    // for the sound data again.
    void installerIni(bool licenceAgreed) {
        writeFile(dir.file("home/Music/Pelorin4/Installer/installer.ini"),
                  "[General]\nInstallAIOnly=1\nDataFolder=" +
                      dir.file("home/Library/Application Support/Pelorin4Install") +
                      "\nLicenseAgreed=" + (licenceAgreed ? "1" : "0") + "\n");
    }

    std::unique_ptr<Manager> started(bool licenceAgreed = true) {
        installerIni(licenceAgreed);
        auto m = std::make_unique<Manager>(
            settings, StartupEnvironment{dir.file("app/pelorin-manager"), dir.file("home"), {}},
            view, view, store);
        EXPECT_TRUE(Create(*m));
        // The run stands in for the downloads: it holds its jobs until the
        // test lets it end (or it is cancelled), then marks them done.
        m->worker().setRunner([this](TbxDLThread& w) {
            const int now = ++runsActive;
            if (now > 1)
                twoRuns = true;
            ++runsStarted;
            {
                // A cancel wakes nobody: it is looked at every few milliseconds.
                std::unique_lock lock(runMutex);
                const auto until = std::chrono::steady_clock::now() + 10s;
                while (!runReleased && !w.cancelRequested() &&
                       std::chrono::steady_clock::now() < until)
                    runGoes.wait_for(lock, 5ms);
            }
            for (std::size_t slot = 0; slot < JobTable::SlotCount && w.jobs()[slot].InUse; ++slot)
                if (w.jobs()[slot].iState == IState::isRun)
                    w.jobs()[slot].dState =
                        w.cancelRequested() ? DState::dsPending : DState::dsCompleted;
            --runsActive;
        });
        view.onPrompt = [this, raw = m.get()](const FakeView::Prompt& p) {
            if (p.header == "WARNING" && p.text.rfind("This will remove all", 0) == 0 &&
                (raw->busy() || raw->runDriver().running()))
                uninstallDuringAStep = true;
        };
        return m;
    }

    // Turning AI-only off in the options dialog: the sound data is wanted again.
    void optionsTurnAiOnlyOff(Manager& m) {
        view.onConfirmOptions = [&m](bool changeMode) {
            InstallOptionsForm chosen = m.options().load();
            chosen.aiOnly = false;
            ASSERT_TRUE(m.options().apply(chosen, changeMode, true).ok());
        };
    }

    void hold() {
        std::lock_guard lock(holdMutex);
        holding = true;
    }
    void release() {
        {
            std::lock_guard lock(holdMutex);
            holding = false;
        }
        released.notify_all();
        {
            std::lock_guard lock(runMutex);
            runReleased = true;
        }
        runGoes.notify_all();
    }
    void holdRun() {
        std::lock_guard lock(runMutex);
        runReleased = false;
    }
    void releaseRun() {
        {
            std::lock_guard lock(runMutex);
            runReleased = true;
        }
        runGoes.notify_all();
    }
    void waitWhileHeld() {
        std::unique_lock lock(holdMutex);
        released.wait_for(lock, 10s, [this] { return !holding; });
    }

    HttpsTestServer server;
    TempDir dir;
    ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;

    std::mutex holdMutex;
    std::condition_variable released;
    bool holding = false;
    std::atomic<bool> manifestAsked{false}, licenceAsked{false};
    std::atomic<int> failingManifests{0}; // bit i: manifest i answers 500

    std::mutex runMutex;
    std::condition_variable runGoes;
    bool runReleased = true;
    std::atomic<int> runsActive{0}, runsStarted{0};
    std::atomic<bool> twoRuns{false}, uninstallDuringAStep{false};
};

// Install Options with the sound data wanted again starts a Connect of its
// own; cancelling it must not start a run with the jobs from before the
// options changed.
TEST_F(ManagerPhaseTest, CancellingTheOptionsReconnectStartsNoRun) {
    auto m = started();
    Connect(*m);
    ASSERT_EQ(m->phase(), Phase::Connected);
    optionsTurnAiOnlyOff(*m);
    hold();
    manifestAsked = false;
    m->bOptionsClick(true);
    EXPECT_EQ(m->phase(), Phase::Connecting);
    m->settleFor(10s, [&] { return manifestAsked.load(); });
    m->bCancelClick();
    release();
    m->settle();
    m->settleFor(100ms);

    EXPECT_EQ(runsStarted.load(), 0) << "a run started on the cancelled reconnect";
    EXPECT_EQ(m->phase(), Phase::NotConnected);
    EXPECT_TRUE(JobLines(m->jobs()).empty()) << "the old jobs came back";
    EXPECT_FALSE(view.controls.install);
    m->bInstallClick();
    m->settle();
    EXPECT_EQ(runsStarted.load(), 0);
}

// Confirming new options without the sound data: the rows and jobs go, and
// Start Installation with them.
TEST_F(ManagerPhaseTest, NewOptionsWithoutSoundDataLeaveNothingToStart) {
    auto m = started();
    Connect(*m);
    ASSERT_TRUE(view.controls.install);
    view.onConfirmOptions = [&](bool changeMode) {
        InstallOptionsForm chosen = m->options().load();
        chosen.beta = !chosen.beta;
        ASSERT_TRUE(m->options().apply(chosen, changeMode, true).ok());
    };
    Options(*m, true);
    EXPECT_EQ(m->phase(), Phase::NotConnected);
    EXPECT_TRUE(view.rows.empty());
    EXPECT_TRUE(JobLines(m->jobs()).empty());
    EXPECT_FALSE(view.controls.install);
    EXPECT_TRUE(view.controls.connect);
}

// A Connect cancelled after a run puts back "run over": Start stays disabled
// until a Connect goes through, and no run of the last run's jobs starts.
TEST_F(ManagerPhaseTest, ACancelledConnectAfterARunLeavesStartDisabled) {
    auto m = started();
    Connect(*m);
    ASSERT_TRUE(Install(*m));
    RunToEnd(*m);
    ASSERT_EQ(m->phase(), Phase::RunOver);
    const std::map<int, std::string> rowsAfterRun = view.rowTexts;
    ASSERT_FALSE(rowsAfterRun.empty());
    view.rowTexts.clear();
    view.selectorsLocked = false;
    hold();
    manifestAsked = false;
    m->bConnectClick();
    m->settleFor(10s, [&] { return manifestAsked.load(); });
    m->bCancelClick();
    release();
    m->settle();

    EXPECT_EQ(m->phase(), Phase::RunOver);
    EXPECT_FALSE(view.controls.install);
    EXPECT_FALSE(view.controls.skipAllVisible);
    EXPECT_TRUE(view.controls.connect);
    EXPECT_TRUE(view.selectorsLocked) << "the rows show the run again, not its proposals";
    EXPECT_EQ(view.rowTexts, rowsAfterRun);
    m->bInstallClick();
    m->settle();
    EXPECT_EQ(runsStarted.load(), 1) << "the last run's jobs ran again without a login";
}

// While Start Installation fetches the licence every other action waits: the
// uninstall that once ran then, and the run that recreated its folders after.
TEST_F(ManagerPhaseTest, NothingElseStartsWhileTheLicenceIsFetched) {
    auto m = started(/*licenceAgreed=*/false);
    Connect(*m);
    hold();
    m->bInstallClick();
    m->settleFor(10s, [&] { return licenceAsked.load(); });
    ASSERT_EQ(m->phase(), Phase::PreparingRun);

    // No click goes unanswered in silence: the controls are disabled and
    // the pointer says the program is busy.
    EXPECT_FALSE(view.controls.connect || view.controls.install || view.controls.options ||
                 view.controls.uninstall || view.controls.rowSelectors);
    EXPECT_TRUE(view.controls.busyPointer);
    EXPECT_TRUE(view.busy);

    const std::size_t promptsBefore = view.prompts.size();
    m->bUninstallClick();
    m->bConnectClick();
    m->bOptionsClick(true);
    m->bInstallClick();
    EXPECT_EQ(view.prompts.size(), promptsBefore) << "an action ran during the licence fetch";
    EXPECT_TRUE(view.optionsOpened.empty());
    EXPECT_EQ(m->phase(), Phase::PreparingRun);

    view.agreeToLicence = false;
    release();
    m->settle();
    EXPECT_EQ(m->phase(), Phase::Connected) << "a declined licence goes back to the rows";
    EXPECT_EQ(runsStarted.load(), 0);
    EXPECT_FALSE(view.busy);
}

// Cancel during the licence fetch breaks it off: no dialog, no run.
TEST_F(ManagerPhaseTest, CancelDuringTheLicenceFetchStartsNothing) {
    auto m = started(/*licenceAgreed=*/false);
    Connect(*m);
    hold();
    m->bInstallClick();
    m->settleFor(10s, [&] { return licenceAsked.load(); });
    ASSERT_TRUE(view.controls.cancel);
    m->bCancelClick();
    m->settle();
    release();
    EXPECT_EQ(m->phase(), Phase::Connected);
    EXPECT_TRUE(view.licenceTexts.empty());
    EXPECT_EQ(runsStarted.load(), 0);
}

// During a run the table refuses everything but Cancel and closing, and
// nothing changes the jobs the run holds.
TEST_F(ManagerPhaseTest, DuringARunOnlyCancelIsTakenAndTheJobsStayAsHandedOver) {
    auto m = started();
    Connect(*m);
    holdRun();
    ASSERT_TRUE(Install(*m));
    ASSERT_EQ(m->phase(), Phase::Running);
    // The worker takes the run up on its own thread.
    m->settleFor(10s, [&] { return runsStarted.load() == 1; });
    const std::vector<std::string> jobs = JobLines(m->jobs());
    const std::size_t promptsBefore = view.prompts.size();

    m->bConnectClick();
    m->bOptionsClick(true);
    m->bUninstallClick();
    m->btechSupportClick();
    m->bInstallClick();
    m->RowActionChanged(0, 1);
    m->BulkClick(BulkAction::SkipAll);
    m->settle();
    EXPECT_EQ(JobLines(m->jobs()), jobs);
    EXPECT_EQ(view.prompts.size(), promptsBefore);
    EXPECT_TRUE(view.optionsOpened.empty());
    EXPECT_EQ(runsStarted.load(), 1);
    EXPECT_TRUE(view.controls.cancel);
    EXPECT_FALSE(view.controls.install || view.controls.connect || view.controls.options);

    m->bCancelClick();
    EXPECT_EQ(m->phase(), Phase::Cancelling);
    EXPECT_FALSE(view.controls.cancel);
    RunToEnd(*m);
    EXPECT_EQ(m->phase(), Phase::RunOver);
    EXPECT_FALSE(twoRuns.load());
}

// Random sequences of clicks and of answers that come late, fail, or are
// cancelled, from a fixed seed. None may reach two runs at once, jobs changed
// while a run holds them, a run without a Connect since the last run or
// options change, an uninstall during a step, or an enabled control that the
// table refuses.
TEST_F(ManagerPhaseTest, RandomSequencesKeepThePhasesPromises) {
    const char* asked = std::getenv("PELORIN_PHASE_SEQUENCES");
    const int sequences = asked ? std::atoi(asked) : 100;
    std::mt19937 random(424242);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    for (int sequence = 0; sequence < sequences; ++sequence) {
        view = FakeView{};
        view.key = "KEY-4711";
        failingManifests = 0;
        runsStarted = 0;
        release();
        auto m = started(/*licenceAgreed=*/pick(2) == 0);
        // A Connect that goes through ends with a verdict on the status line;
        // a run needs one since the last run and the last options change.
        int verdictsSeen = 0, verdictsAtLastRun = 0;
        int runsSeen = 0;
        std::vector<std::string> heldJobs;
        bool runHeld = false;
        const std::string where = "sequence " + std::to_string(sequence);

        for (int step = 0; step < 40; ++step) {
            std::string what;
            const std::size_t optionsOpenedBefore = view.optionsOpened.size();
            switch (pick(16)) {
            case 0:
            case 1:
                what = "Connect";
                failingManifests = pick(4) == 0 ? 1 << pick(Products) : 0;
                if (pick(3) == 0)
                    hold();
                m->bConnectClick();
                break;
            case 2:
                what = "Cancel";
                m->bCancelClick();
                break;
            case 3:
            case 4:
                what = "Start";
                if (pick(2) == 0)
                    holdRun();
                else
                    releaseRun();
                if (pick(3) == 0)
                    hold(); // the licence comes late
                m->bInstallClick();
                break;
            case 5: {
                what = "Install Options";
                const int choice = pick(3);
                view.confirmOptions = choice != 0;
                if (choice == 2)
                    optionsTurnAiOnlyOff(*m);
                else
                    view.onConfirmOptions = {};
                if (choice == 2 && pick(2) == 0)
                    hold();
                m->bOptionsClick(true);
                break;
            }
            case 6:
                what = "Uninstall (declined)";
                view.answers = {2};
                m->bUninstallClick();
                view.answers.clear();
                break;
            case 7:
                what = "row selector";
                m->RowActionChanged(pick(Products), pick(3));
                break;
            case 8:
                what = "bulk button";
                m->BulkClick(static_cast<BulkAction>(pick(3)));
                break;
            case 9:
            case 10:
                what = "answers arrive";
                release();
                break;
            case 11:
                what = "the run may end";
                releaseRun();
                break;
            case 12:
                what = "Email Tech Support";
                m->btechSupportClick();
                break;
            default:
                what = "time passes";
                m->onTimerTick();
                m->settleFor(std::chrono::milliseconds(pick(8)));
                break;
            }
            const std::string at = where + ", step " + std::to_string(step) + " (" + what + ")";

            // New options throw the last Connect away: only a verdict after
            // them counts.
            if (view.optionsOpened.size() > optionsOpenedBefore && view.confirmOptions)
                verdictsAtLastRun = std::max(verdictsAtLastRun, verdictsSeen);
            verdictsSeen = static_cast<int>(
                std::count_if(view.statuses.begin(), view.statuses.end(), IsVerdict));

            // A run that began since the last look.
            const int runs = runsStarted.load();
            if (runs > runsSeen) {
                ASSERT_EQ(runs, runsSeen + 1) << at;
                ASSERT_GT(verdictsSeen, verdictsAtLastRun)
                    << at << ": a run started without a Connect since the last run";
                verdictsAtLastRun = verdictsSeen;
                runsSeen = runs;
            }
            ASSERT_FALSE(twoRuns.load()) << at;
            ASSERT_FALSE(uninstallDuringAStep.load()) << at;

            // Jobs held by a run stay as they were handed over.
            const bool running = m->phase() == Phase::Running || m->phase() == Phase::Cancelling;
            if (running && !runHeld) {
                heldJobs = JobLines(m->jobs());
                runHeld = true;
            } else if (running) {
                ASSERT_EQ(JobLines(m->jobs()), heldJobs) << at;
            } else {
                runHeld = false;
            }

            // The controls on view are those the phase draws, and none is
            // enabled that the table refuses.
            ASSERT_EQ(view.controls, m->controls()) << at;
            const Phase phase = m->phase();
            const std::pair<bool, UserAction> controls[] = {
                {view.controls.connect, UserAction::Connect},
                {view.controls.cancel, UserAction::Cancel},
                {view.controls.install, UserAction::StartInstallation},
                {view.controls.options, UserAction::InstallOptions},
                {view.controls.uninstall, UserAction::Uninstall},
                {view.controls.techSupport, UserAction::EmailTechSupport},
                {view.controls.rowSelectors, UserAction::RowSelector},
                {view.controls.skipAll, UserAction::SkipAll},
            };
            for (auto [enabled, action] : controls)
                if (enabled) {
                    ASSERT_TRUE(StepOf(phase, action).taken)
                        << at << ": " << UserActionName(action) << " enabled while "
                        << PhaseName(phase);
                }
            if (phase == Phase::Connected && view.controls.install) {
                ASSERT_FALSE(JobLines(m->jobs()).empty()) << at;
            }
        }
        // Let everything end before the next sequence.
        release();
        m->settle();
        if (m->runDriver().running())
            m->bCancelClick();
        RunToEnd(*m);
        m->settle();
    }
}

} // namespace
