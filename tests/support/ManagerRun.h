#pragma once

#include "app/Manager.h"
#include "base/Log.h"
#include "engine/TbxDLThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

// Ticks the window's timer until the worker is idle again: the run is over
// and the window has finished it.
inline void RunToEnd(Manager& m) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (m.worker().command() != cmdIdle && std::chrono::steady_clock::now() < deadline) {
        m.onTimerTick();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(m.worker().command(), cmdIdle) << "the run did not end";
}

inline bool Logged(const Manager& m, const std::string& line) {
    const auto lines = m.log().LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
