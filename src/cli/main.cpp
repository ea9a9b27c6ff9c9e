#include "app/Manager.h"
#include "app/ManagerCommandLine.h"
#include "base/Files.h"
#include "cli/CliArguments.h"
#include "cli/CliKeychain.h"
#include "cli/CliSession.h"
#include "cli/CliView.h"
#include "cli/ProgressLine.h"
#include "gui/HeadlessQt.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Result<CliArguments> parsed = ParseCliArguments(args);
    if (!parsed.ok()) {
        std::fprintf(stderr, "pelorin-cli: %s\nUsage: pelorin-cli --help\n",
                     parsed.message().c_str());
        return ExitRefused;
    }
    if (parsed.value().command == CliCommand::Help) {
        std::fputs(CliUsage().c_str(), stdout);
        return ExitOk;
    }
    if (parsed.value().command == CliCommand::Version) {
        std::fputs(VersionLine("pelorin-cli").c_str(), stdout);
        return ExitOk;
    }

    // The credential store's jobs report through Qt's event loop.
    HeadlessQt qt(argc, argv);
    const std::string exe = qt.executablePath();
    const std::string exeDir = qt.executableFolder();

    std::unique_ptr<CredentialStore> credentials = MakeCliCredentialStore();
    ProgressPrinter printer(stdout, ::isatty(STDOUT_FILENO) == 1, SystemClock());
    CliView view(stderr, printer);
    // The window's own arguments ("EMBED") are not the command line's.
    Manager manager(LoadProgramSettings(exeDir), StartupEnvironment{exe, HomeFolder(), {}}, view,
                    view, *credentials);
    view.setInstallOptions(manager.options());

    CliSession session(manager, view, printer);
    return session.run(parsed.value());
}
