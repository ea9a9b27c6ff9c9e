#pragma once

#include "base/Result.h"

#include <optional>
#include <string>
#include <vector>

namespace pelorin::install {

// How the elevated step gets administrator privileges.
struct Elevator {
    // The program that asks for an administrator's password ("pkexec");
    // empty: the step runs in this process, which is root already or works
    // on a scratch tree of the user's own.
    std::string program;
    // The helper the program starts (InstalledHelper). It takes the install
    // plan on its standard input, and its own polkit action tells the user
    // what the password is for.
    std::string helper;
};

// Starts args[0] (looked up in PATH) with `input` on its standard input (none:
// /dev/null) and its output to /dev/null, and waits for it. The exit status,
// or -1 - signal when a signal ended it.
[[nodiscard]] base::Result<int> RunProgramWithInput(const std::vector<std::string>& args,
                                                    const std::optional<std::string>& input);

// Runs a command line the way `do shell script` without administrator
// privileges does: `/bin/sh -c <line>`. Success is exit status 0.
[[nodiscard]] base::Status RunShellLine(const std::string& line);

// The program that grants the elevated step administrator privileges:
// "pkexec", or none when the process is root already or the system folders
// are a scratch tree of the user's own (a system root is set).
[[nodiscard]] std::string ElevationProgram(const std::string& systemRoot, bool runningAsRoot);

// ElevationProgram, through the installed helper when there is one
// (installedHelper, empty when none).
[[nodiscard]] Elevator ChooseElevator(const std::string& systemRoot, bool runningAsRoot,
                                      const std::string& installedHelper);

// Where the install rules put the helper, relative to the programs' folder
// ("../libexec/pelorin-manager/pelorin-install-helper" by default).
extern const char* const HelperFromProgramFolder;

// The helper installed with the program whose executable lies in
// executableDir, as an absolute path without "..", the form the helper's
// polkit action names; empty when it is not there, as in a build folder.
[[nodiscard]] std::string InstalledHelper(const std::string& executableDir);

} // namespace pelorin::install
