#pragma once

#include <string>
#include <vector>

namespace pelorin::app {

// The window program's command line. Of its arguments only "EMBED" changes
// what the window does (Startup.h); --help and --version answer on standard
// output and end the program before anything else starts: no display, no
// session bus, no network. Everything else is ignored.
enum class ManagerInfoRequest {
    None,    // start the window
    Help,    // --help or -h anywhere
    Version, // --version anywhere (--help wins when both are given)
};

[[nodiscard]] ManagerInfoRequest FindManagerInfoRequest(const std::vector<std::string>& args);

// The usage text of --help.
[[nodiscard]] const std::string& ManagerUsage();

// "<program> <version>", the line every program prints for --version.
[[nodiscard]] std::string VersionLine(const std::string& program);

} // namespace pelorin::app
