// Connect asks in rounds (the mirrors, locations and catalog together, the
// manifests as soon as the catalog is there); what the user and the log see
// must not depend on the order the answers arrive in, and a Cancel puts back
// what was there before.

#include "app/Manager.h"
#include "server/ServerRequests.h"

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
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pelorin::model;
using namespace pelorin::server;
using namespace pelorin::app;

using namespace std::chrono_literals;

namespace {

// Twice the six requests the tests allow at a time, so the limit is really reached while more
// manifests are waiting.
constexpr int Products = 12;

// The server handler reverses this by dropping the first character: "m7" gives 7.
std::string ManifestId(int i) {
    return "m" + std::to_string(i);
}

std::string CatalogText() {
    std::string text;
    for (int i = 0; i < Products; ++i)
        text += "[P" + std::to_string(i) + "]\nName=Product " + std::to_string(i) +
                "\nManifest=" + ManifestId(i) + "\nStatus=OK\n";
    return text;
}

// Two packages for each product, with figures that differ from product to product so that a mix-up
// shows. Product 3 gives P3_0 and P3_1, both version 5 and size 400; those are the versions SetUp
// puts on record, so that product is already up to date while the others are new.
std::string ManifestText(int i) {
    std::string text = "[General]\nVersion=1\n";
    for (int p = 0; p < 2; ++p) {
        const std::string name = "P" + std::to_string(i) + "_" + std::to_string(p);
        text += "[" + name + "]\nName=" + name + "\nVersion=" + std::to_string(i + 2) +
                "\nSize=" + std::to_string(100 * (i + 1)) + "\nLocation=1:" + name + "\n";
    }
    return text;
}

// What a Connect left behind, for comparing two of them.
struct Outcome {
    std::map<int, RowModel> rows;
    std::vector<std::string> statuses;
    std::vector<std::string> log;
    std::vector<std::string> jobs; // one line per job in use
    std::string customer;
};

// The sizes are compared first because this form of std::equal reads as many elements from the
// second map as the first one has.
bool SameRows(const std::map<int, RowModel>& a, const std::map<int, RowModel>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && x.second.name == y.second.name &&
                      x.second.items == y.second.items && x.second.style == y.second.style &&
                      x.second.place.column == y.second.place.column &&
                      x.second.place.line == y.second.place.line;
           });
}

class ConnectParallelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/probe", [](const httplib::Request&, httplib::Response&) {});
        s.Get("/pl4_main.php", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string com = req.get_param_value("COM");
            std::string body;
            if (com == "1") {
                body = "OK[N=Jane Doe][E=jane@example.com]";
            } else if (com == "3") {
                waitForAManifestRequest();
                body = "[Locations]\n1=" + server.url("/files/") + "\n[Priority]\nMode=1\n";
            } else if (com == "10") {
                body = CatalogText();
            } else if (com == "11") {
                const std::string mid = req.get_param_value("MID");
                const int i = std::stoi(mid.substr(1));
                onLine(+1);
                {
                    std::lock_guard lock(holdMutex);
                    manifestAsked = true;
                }
                released.notify_all();
                std::this_thread::sleep_for(manifestDelay(i));
                {
                    std::unique_lock lock(holdMutex);
                    released.wait_for(lock, 10s, [this] { return !holding; });
                }
                onLine(-1);
                body = ManifestText(i);
            }
            res.set_content(body, "text/plain");
        });
        for (int i = 0; i < 3; ++i)
            s.Get("/mirror" + std::to_string(i) + "/server_status.txt",
                  [this](const httplib::Request&, httplib::Response& res) {
                      waitForAManifestRequest();
                      res.set_content("OK\n", "text/plain");
                  });
        server.start();
        settings = LocalSettings(server, dir);
        writeFile(dir.file("home/Music/Pelorin4/Installer/installer.ini"),
                  "[General]\nInstallAIOnly=0\n[Packages]\nP3_0=5\nP3_1=5\n");
        view.key = "KEY-4711";
    }

    // With roundsHeld, the answers that come before the catalog's in a
    // Connect (the status files, the locations) wait until a manifest is
    // asked for (at most 10 s) and tell whether one was.
    void waitForAManifestRequest() {
        if (!roundsHeld)
            return;
        std::unique_lock lock(holdMutex);
        const bool asked = released.wait_for(lock, 10s, [this] { return manifestAsked.load(); });
        if (!asked)
            answeredBeforeAManifestRequest = true;
    }

    // Raises the maximum without a lock. When another thread changes it first, the failed exchange
    // reloads seen, and the loop ends as soon as the stored value is no lower than now.
    void onLine(int change) {
        const int now = inFlight += change;
        int seen = maxInFlight.load();
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
    }

    // The limit goes into the settings before the Manager is built from them. The parameter hides
    // the fixture's counter of the same name.
    std::unique_ptr<Manager> started(int inFlight) {
        settings.MaxRequestsInFlight = inFlight;
        auto m = std::make_unique<Manager>(
            settings, StartupEnvironment{dir.file("app/pelorin-manager"), dir.file("home"), {}},
            view, view, store);
        EXPECT_TRUE(Create(*m));
        return m;
    }

    Outcome connected(int inFlight) {
        // A fresh view keeps rows and status lines of an earlier Connect out of the comparison;
        // the key has to be typed in again.
        view = FakeView{};
        view.key = "KEY-4711";
        auto m = started(inFlight);
        const std::size_t logBefore = m->log().LogLines().size();
        Connect(*m);
        Outcome o{view.rows, view.statuses, m->log().LogLines(), JobLines(m->jobs()),
                  view.customer};
        // Lines written during start-up are cut off, leaving what Connect itself logged.
        o.log.erase(o.log.begin(), o.log.begin() + static_cast<std::ptrdiff_t>(logBefore));
        return o;
    }

    void hold() {
        std::lock_guard lock(holdMutex);
        holding = true;
    }
    // The flag changes under the mutex that the waiting handlers test it with, so none of them can
    // miss the wake-up.
    void release() {
        {
            std::lock_guard lock(holdMutex);
            holding = false;
        }
        released.notify_all();
    }
    // A test that stops early while holding would otherwise leave the handlers waiting for up to
    // 10 s as the server shuts down.
    void TearDown() override { release(); }

    std::function<std::chrono::milliseconds(int)> manifestDelay = [](int) { return 0ms; };
    // Manifest answers wait while this holds (at most 10 s).
    std::mutex holdMutex;
    std::condition_variable released;
    bool holding = false;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::atomic<bool> manifestAsked{false};
    std::atomic<bool> roundsHeld{false};
    std::atomic<bool> answeredBeforeAManifestRequest{false};
    HttpsTestServer server;
    TempDir dir;
    ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;
};

TEST_F(ConnectParallelTest, ShuffledAnswersGiveTheRowsLogAndJobsOfOneRequestAfterTheOther) {
    // One request at a time gives the reference that the parallel run must match.
    const Outcome sequential = connected(1);
    ASSERT_EQ(sequential.rows.size(), static_cast<std::size_t>(Products));
    EXPECT_EQ(maxInFlight.load(), 1);

    // The later a manifest stands in the catalog, the sooner it is answered.
    maxInFlight = 0;
    // Product 0 waits 240 ms and product 11 only 20 ms. Among the first six, product 5 is answered
    // after 140 ms, ahead of those before it.
    manifestDelay = [](int i) { return std::chrono::milliseconds(20 * (Products - i)); };
    const Outcome shuffled = connected(6);

    EXPECT_TRUE(SameRows(shuffled.rows, sequential.rows));
    EXPECT_EQ(shuffled.jobs, sequential.jobs);
    EXPECT_EQ(shuffled.log, sequential.log);
    EXPECT_EQ(shuffled.statuses, sequential.statuses);
    EXPECT_EQ(shuffled.customer, sequential.customer);
    // Without real overlap the comparisons above would prove nothing about the order of the
    // answers.
    EXPECT_GT(maxInFlight.load(), 1) << "the manifests were asked for one after the other";
    EXPECT_LE(maxInFlight.load(), 6);
}

// The manifests need only the catalog, and the catalog only the login: they
// are asked for while the status files and the locations are still unanswered,
// and what the user sees is still that of one request after the other.
TEST_F(ConnectParallelTest, TheManifestsAreAskedForBeforeTheAnswersAheadOfThemAreApplied) {
    const Outcome sequential = connected(1);
    ASSERT_EQ(sequential.rows.size(), static_cast<std::size_t>(Products));

    manifestAsked = false;
    roundsHeld = true;
    const Outcome rounds = connected(6);
    EXPECT_FALSE(answeredBeforeAManifestRequest)
        << "a status file or the locations were answered before any manifest was asked for";
    EXPECT_TRUE(SameRows(rounds.rows, sequential.rows));
    EXPECT_EQ(rounds.jobs, sequential.jobs);
    EXPECT_EQ(rounds.log, sequential.log);
    EXPECT_EQ(rounds.statuses, sequential.statuses);
}

TEST_F(ConnectParallelTest, TheStatusLineCountsTheProductsBeingScanned) {
    // The steps run from "Scanning 1 of 12" to "Scanning 12 of 12"; their presence is checked, not
    // their order.
    const Outcome o = connected(6);
    for (int k = 1; k <= Products; ++k) {
        const std::string step =
            "Scanning " + std::to_string(k) + " of " + std::to_string(Products) + "\u2026";
        EXPECT_NE(std::find(o.statuses.begin(), o.statuses.end(), step), o.statuses.end()) << step;
    }
}

// Cancel while the manifests are on their way: the window goes back to what
// it showed before the click, the jobs to those of the Connect before, and
// the program to the phase it was in. After a run that phase is "run over":
// the jobs put back are the last run's, and Start stays disabled.
struct CancelCase {
    std::string name;
    bool runBefore;
};

class ConnectCancelTest : public ConnectParallelTest,
                          public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ConnectCancelTest, PutsBackWhatWasThereBefore) {
    auto m = started(6);
    if (GetParam().runBefore) {
        // The replacement runner returns at once, so the run gets to its end without downloading.
        m->worker().setRunner([](pelorin::engine::TbxDLThread&) {}); // ends at once
        Connect(*m);
        ASSERT_TRUE(Install(*m));
        RunToEnd(*m);
        ASSERT_EQ(m->phase(), Phase::RunOver);
    }
    const Phase phaseBefore = m->phase();
    const std::map<int, RowModel> rowsBefore = view.rows;
    const std::vector<std::string> jobsBefore = JobLines(m->jobs());
    const std::string customerBefore = view.customer;
    const bool installBefore = view.installEnabled;
    const std::string statusBefore = view.statuses.empty() ? "" : view.statuses.back();

    // The Connect before a run has already set the flag, so it is cleared here. The hold must be
    // in place before the click, or manifests could be answered before the cancel.
    manifestAsked = false;
    hold();
    m->bConnectClick();
    ASSERT_TRUE(m->controls().cancel);
    ASSERT_TRUE(m->controls().busyPointer);
    m->settleFor(10s, [&] { return manifestAsked.load(); });
    m->bCancelClick(); // the Cancel button, at that moment
    m->settle();

    EXPECT_EQ(m->phase(), phaseBefore);
    EXPECT_FALSE(m->connection().Connecting());
    EXPECT_FALSE(m->busy());
    // Read before release(): the handlers are still waiting, so the cancel cannot have depended on
    // their answers.
    EXPECT_GT(inFlight.load(), 0) << "the cancel waited for the answers";
    release();
    EXPECT_TRUE(SameRows(view.rows, rowsBefore));
    EXPECT_EQ(JobLines(m->jobs()), jobsBefore);
    EXPECT_EQ(view.customer, customerBefore);
    EXPECT_EQ(view.installEnabled, installBefore);
    EXPECT_EQ(view.statuses.back(), statusBefore);
    // The window returns to its opening page only if nothing was shown before. After a run it has
    // rows to go back to.
    EXPECT_EQ(view.homeRestored, !GetParam().runBefore);
    EXPECT_FALSE(view.controls.install) << "no Start without a Connect since the last run";
    EXPECT_FALSE(view.controls.skipAllVisible);
    EXPECT_TRUE(view.prompts.empty()) << view.prompts.front().text;
    EXPECT_FALSE(view.controls.cancel) << "Cancel and the other buttons are back";
    EXPECT_FALSE(view.controls.busyPointer);
    const auto lines = m->log().LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Connect cancelled."), lines.end());

    // The next Connect goes through as if nothing had happened.
    Connect(*m);
    // The answers let go by release() belong to the cancelled Connect and must not disturb this
    // one.
    EXPECT_EQ(view.rows.size(), static_cast<std::size_t>(Products));
}

INSTANTIATE_TEST_SUITE_P(Before, ConnectCancelTest,
                         ::testing::Values(CancelCase{"FirstConnect", false},
                                           CancelCase{"AfterARun", true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
