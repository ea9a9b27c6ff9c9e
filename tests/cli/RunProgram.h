#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

// What a program run left: its exit status (-1 when it did not exit by
// itself in time, or died of a signal) and what it wrote.
struct ProgramRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs program with args and exactly the environment env, input from
// /dev/null, its output collected in files below scratch. A program still
// running after timeout is killed. watch, when given, is called every 50 ms
// while the program runs, with its process id and what it has written to
// standard output so far (to signal it at a moment of its run).
[[nodiscard]] ProgramRun
RunProgram(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env, const std::string& scratch,
           std::chrono::seconds timeout,
           const std::function<void(int pid, const std::string& out)>& watch = {});

// This process's environment as a map, to start a child's from.
[[nodiscard]] std::map<std::string, std::string> CurrentEnvironment();
