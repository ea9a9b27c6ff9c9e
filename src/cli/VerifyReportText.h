#pragma once

#include "install/ledger/InstallationVerifier.h"

#include <string>

namespace pelorin::cli {

// Exit statuses of "pelorin-cli verify".
inline constexpr int VerifyIntact = 0;
inline constexpr int VerifyDamaged = 1;
inline constexpr int VerifyImpossible = 2;

[[nodiscard]] int VerifyExitStatus(const install::VerifyReport& report);

// The report for a person: the damaged files grouped by product and package,
// then a verdict line. Names and paths are shown escaped (PrintableText).
[[nodiscard]] std::string VerifyReportText(const install::VerifyReport& report);

// The same report as one JSON object, for scripts:
// {"result": "intact"|"damaged"|"could not verify", "reason": "...", "files": N,
//  "products": [{"name": "...", "packages": [{"name": "...", "version": N,
//   "verifiable": true, "files": N, "damaged": [{"path": "...",
//   "problem": "missing"|"changed"|"mode", "mode": "0600", "expected_mode": "0644"}]}]}]}
// Names and paths are escaped as in the text report, then as JSON strings.
[[nodiscard]] std::string VerifyReportJson(const install::VerifyReport& report);

} // namespace pelorin::cli
