#pragma once

#include "app/Manager.h"
#include "base/Log.h"
#include "engine/worker/TbxDLThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Ticks the window's timer every 10 ms, running the manager's loop in
// between (where a run's result arrives), until `done` holds or the time is
// up; whether `done` holds at the end.
inline bool TickUntil(pelorin::app::Manager& m, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        m.onTimerTick();
        m.settleFor(10ms, done);
    }
    return done();
}

// Ticks the window's timer until the run is over and the window has
// handled its result.
inline void RunToEnd(pelorin::app::Manager& m) {
    using namespace std::chrono_literals;
    const auto over = [&] { return !m.runDriver().running(); };
    TickUntil(m, over, 60s);
    ASSERT_FALSE(m.runDriver().running()) << "the run did not end";
}

// The window's steps as a test takes them: started, then the manager's own
// event loop run until they are through.
inline bool Create(pelorin::app::Manager& m) {
    bool created = false;
    m.create([&created](bool done) { created = done; });
    m.settle();
    return created;
}
inline bool Shown(pelorin::app::Manager& m) {
    bool goOn = false;
    m.shown([&goOn](bool done) { goOn = done; });
    m.settle();
    return goOn;
}
inline void Connect(pelorin::app::Manager& m) {
    m.bConnectClick();
    m.settle();
}
// Start Installation; whether the run started.
inline bool Install(pelorin::app::Manager& m) {
    m.bInstallClick();
    m.settle();
    return m.installStarted();
}
inline void Options(pelorin::app::Manager& m, bool withSender) {
    m.bOptionsClick(withSender);
    m.settle();
}

// Connect, Start Installation, and the timer until the run is over.
inline void ConnectAndInstall(pelorin::app::Manager& m) {
    Connect(m);
    ASSERT_TRUE(Install(m));
    RunToEnd(m);
}

inline bool Logged(const pelorin::app::Manager& m, const std::string& line) {
    const auto lines = m.log().LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// How many log lines begin with `start`.
inline int LoggedStartingWith(const pelorin::app::Manager& m, const std::string& start) {
    const auto lines = m.log().LogLines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const auto& l) { return l.rfind(start, 0) == 0; }));
}
