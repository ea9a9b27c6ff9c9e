#pragma once

#include "base/Result.h"

#include <string>

namespace pelorin::install {

// How a shell line run with administrator privileges is started.
struct Elevator {
    // The program that asks for an administrator's password ("pkexec");
    // empty: the line runs as it is.
    std::string program;
    // The installed helper the program starts (InstalledHelper). It takes the
    // line on its standard input, and its own polkit action tells the user
    // what the password is for. Empty: the program starts `/bin/sh -c <line>`.
    std::string helper;
};

// Runs a command line the way `do shell script` does: `/bin/sh -c <line>`.
// With an elevator the shell runs through it, so the system asks for an
// administrator's password first. Success is exit status 0; a refused or
// cancelled authentication is a failure like any other.
[[nodiscard]] base::Status RunShellLine(const std::string& line, const Elevator& elevator);

// The program that grants a shell line administrator privileges: "pkexec",
// or none when the process is root already or the system folders are a
// scratch tree of the user's own (a system root is set).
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
