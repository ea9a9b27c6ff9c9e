#pragma once

#include "base/Result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::helper {

// pelorin-install-helper: the one program the manager's polkit action lets
// pkexec start as root. It carries out the elevated step's install plan
// (install/elevated/InstallPlan.h), which it reads from standard input, never
// from its arguments: placing and replacing the Pelorin 4 bundles in the fixed
// system folders, from archives in the calling user's staging folder. It runs
// no command of any kind.

// Exit status of every refusal: nothing was touched.
inline constexpr int HelperRefused = 125;
// Exit status of a plan that was accepted but failed; what it changed is undone.
inline constexpr int HelperFailed = 1;

enum class HelperRequest {
    Run,     // no arguments: read the plan and carry it out
    Help,    // --help
    Version, // --version
};

// The arguments after the program name. Anything but a lone --help or
// --version is refused: a plan given as an argument must not run.
[[nodiscard]] base::Result<HelperRequest>
ParseHelperArguments(const std::vector<std::string>& args);

// Who started the helper.
struct HelperCaller {
    unsigned realUid = 0;
    unsigned effectiveUid = 0;
    bool startedByPkexec = false; // PKEXEC_UID is set
    std::optional<std::string> pkexecUid; // its value
};

// Root that pkexec made (effective and real uid 0 with PKEXEC_UID), or root
// itself. Anything else, a set-uid copy among them, is refused.
[[nodiscard]] base::Status CheckHelperCaller(const HelperCaller& caller);

// The user the plan is carried out for: PKEXEC_UID under pkexec (a decimal
// number), the real user otherwise.
[[nodiscard]] base::Result<unsigned> CallingUser(const HelperCaller& caller);

// The whole plan text from fd, at most MaxPlanBytes (InstallPlan.h).
[[nodiscard]] base::Result<std::string> ReadHelperInput(int fd);

// The text of --help.
[[nodiscard]] const std::string& HelperUsage();

} // namespace pelorin::helper
