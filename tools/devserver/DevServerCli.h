#pragma once

#include "DevServer.h"

#include <string>
#include <vector>

namespace devserver {

extern const char* const kDevServerUsage;

// Reads the command line (without the program name) into options. False with
// a reason for anything it does not understand.
[[nodiscard]] bool parseDevServerArgs(const std::vector<std::string>& args,
                                      DevServerOptions& options, std::string& error);

} // namespace devserver
