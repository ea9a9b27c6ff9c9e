#pragma once

#include "app/ProgramSettings.h"
#include "cli/CliArguments.h"

namespace pelorin::cli {

class ProgressPrinter;

// "pelorin-cli verify": checks the installation below the user's home and
// prints the report (text, with progress lines, or JSON alone); returns the
// exit status.
[[nodiscard]] int RunVerify(const CliArguments& args, const app::ProgramSettings& settings,
                            ProgressPrinter& printer);

} // namespace pelorin::cli
