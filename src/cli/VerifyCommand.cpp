/*
 * Checks the installation with a progress line on the way, prints the report as text or JSON and
 * turns its outcome into the exit status.
 */
#include "cli/VerifyCommand.h"

#include "app/VerifyInstallation.h"
#include "base/Files.h"
#include "cli/ProgressLine.h"
#include "cli/VerifyReportText.h"

#include <cstdio>

namespace pelorin::cli {

int RunVerify(const CliArguments& args, const app::ProgramSettings& settings,
              ProgressPrinter& printer) {
    install::VerifyProgress progress;
    // JSON is for scripts: stdout carries the object and nothing else.
    if (!args.json)
        progress = [&printer](std::size_t done, std::size_t total) {
            printer.progress("verify", install::VerifyProgressText(done, total));
        };
    const install::VerifyReport report =
        app::VerifyInstallation(settings, base::HomeFolder(), args.products, progress);
    if (args.json) {
        std::fputs(VerifyReportJson(report).c_str(), stdout);
    } else {
        // The report bypasses the printer, so a progress line drawn in place has to be ended first
        // or the report would start on it.
        printer.finish();
        std::fputs(VerifyReportText(report).c_str(), stdout);
    }
    std::fflush(stdout);
    return VerifyExitStatus(report);
}

} // namespace pelorin::cli
