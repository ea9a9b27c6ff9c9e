#pragma once

#include "base/Result.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pelorin::helper {

// pelorin-install-helper: the one program the manager's polkit action lets
// pkexec start as root. It runs the elevated step's shell line, which it reads
// from standard input, never from its arguments, so the action grants exactly
// "run the manager's line" and the line never shows in the process list.

// Exit status of every refusal; anything else is the line's own status.
inline constexpr int HelperRefused = 125;

// Long enough for any elevated step, and well under the kernel's limit for
// one argument of /bin/sh -c.
inline constexpr std::size_t MaxHelperScriptBytes = 64 * 1024;

enum class HelperRequest {
    Run,     // no arguments: read the line and run it
    Help,    // --help
    Version, // --version
};

// The arguments after the program name. Anything but a lone --help or
// --version is refused: a line given as an argument must not run.
[[nodiscard]] base::Result<HelperRequest>
ParseHelperArguments(const std::vector<std::string>& args);

// Who started the helper.
struct HelperCaller {
    unsigned realUid = 0;
    unsigned effectiveUid = 0;
    bool startedByPkexec = false; // PKEXEC_UID is set
};

// Root that pkexec made (effective and real uid 0 with PKEXEC_UID), or root
// itself. Anything else, a set-uid copy among them, is refused.
[[nodiscard]] base::Status CheckHelperCaller(const HelperCaller& caller);

// The whole line from fd: not empty, without NUL bytes (it becomes one
// argument of /bin/sh -c), at most MaxHelperScriptBytes.
[[nodiscard]] base::Result<std::string> ReadHelperScript(int fd);

// The text of --help.
[[nodiscard]] const std::string& HelperUsage();

} // namespace pelorin::helper
