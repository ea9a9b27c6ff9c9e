/*
 * Starts the command-line program: it parses the arguments, answers help and version, loads the
 * settings and then either verifies the installation or builds a manager and a view and hands them
 * to a session, whose result is the exit status. Complaints about arguments and settings go to
 * stderr, which keeps them out of the output on stdout.
 */
#include "app/Manager.h"
#include "app/ManagerCommandLine.h"
#include "base/Files.h"
#include "base/PrintableText.h"
#include "cli/CliArguments.h"
#include "cli/CliSession.h"
#include "cli/CliView.h"
#include "cli/JsonEvents.h"
#include "cli/ProgressLine.h"
#include "cli/TerminalColumns.h"
#include "cli/VerifyCommand.h"
#include "keychain/CliKeychain.h"
#include "keychain/CliEventLoop.h"

#include <unistd.h>

#include <cstdio>

using namespace pelorin::base;
using namespace pelorin::app;
using namespace pelorin::keychain;
using namespace pelorin::cli;

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Result<CliArguments> parsed = ParseCliArguments(args);
    if (!parsed.ok()) {
        std::fprintf(stderr, "pelorin-cli: %s\nUsage: pelorin-cli --help\n",
                     PrintableText(parsed.message()).c_str());
        return ExitRefused;
    }
    // Help and version are answered before the event loop and the settings, so they work even
    // where the settings cannot be loaded.
    if (parsed.value().command == CliCommand::Help) {
        std::fputs(CliUsage().c_str(), stdout);
        return ExitOk;
    }
    if (parsed.value().command == CliCommand::Version) {
        std::fputs(VersionLine("pelorin-cli").c_str(), stdout);
        return ExitOk;
    }

    // The credential store's jobs report through Qt's event loop.
    CliEventLoop loop(argc, argv);
    const std::string exe = loop.executablePath();
    const std::string exeDir = loop.executableFolder();

    Result<ProgramSettings> settings = LoadProgramSettings(exeDir);
    if (!settings.ok()) {
        std::fprintf(stderr, "pelorin-cli: %s\n", PrintableText(settings.message()).c_str());
        return ExitFailed;
    }
    const CliArguments& cli = parsed.value();
    // The command line's cap stands for the program setting in this run.
    if (cli.limitRate)
        settings.value().MaxDownloadRate = *cli.limitRate;
    // The width is asked for again at each call, so a window resized during the run is followed;
    // whether stdout is a terminal is settled once.
    ProgressPrinter printer(stdout, ::isatty(STDOUT_FILENO) == 1, SystemClock(),
                            [] { return TerminalColumns(STDOUT_FILENO); });
    // Verifying needs neither the credential store nor the manager, so it returns before they are
    // made.
    if (parsed.value().command == CliCommand::Verify)
        return RunVerify(parsed.value(), settings.value(), printer);
    // Locals are destroyed in reverse order: the session and the manager go before the JSON
    // writer, the view and the credentials they were given.
    std::unique_ptr<CredentialStore> credentials = MakeCliCredentialStore();
    CliView view(stderr, printer);
    JsonEvents json(stdout);
    view.setVerbosity(cli.verbosity);
    if (cli.json)
        view.setJson(&json);
    // The window's own arguments ("EMBED") are not the command line's.
    Manager manager(settings.value(), StartupEnvironment{exe, HomeFolder(), {}}, view, view,
                    *credentials);
    view.setInstallOptions(manager.options());

    CliSession session(manager, view, printer);
    if (cli.json)
        session.setJson(&json);
    return session.run(cli);
}
