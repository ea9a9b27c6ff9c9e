#pragma once

#include "base/Result.h"

#include <string>

// Runs a command line the way `do shell script` does: `/bin/sh -c <line>`.
// With an elevator ("pkexec") the shell runs as its argument, so the system
// asks for an administrator's password first. Success is exit status 0; a
// refused or cancelled authentication is a failure like any other.
[[nodiscard]] Status RunShellLine(const std::string& line, const std::string& elevator);

// The program that grants a shell line administrator privileges: "pkexec",
// or none when the process is root already or the system folders are a
// scratch tree of the user's own (a system root is set).
[[nodiscard]] std::string ElevationProgram(const std::string& systemRoot, bool runningAsRoot);
