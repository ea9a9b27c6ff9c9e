/*
 * Runs the dev server from the command line: it parses the options, starts the server, prints
 * where everything is served and then sleeps until SIGINT or SIGTERM. The exit status is 2 for bad
 * arguments, 1 when the server cannot start, and 0 after help or a normal stop.
 */
#include "DevServer.h"
#include "DevServerCli.h"

using namespace devserver;

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kDevServerUsage;
        return 0;
    }
    DevServerOptions options;
    std::string error;
    if (!parseDevServerArgs(args, options, error)) {
        std::cerr << "pelorin-devserver: " << error << "\n" << kDevServerUsage;
        return 2;
    }

    // Block the stop signals before any listener thread exists, so that only
    // the sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the signal mask, which is why this precedes the server. A signal
    // arriving during start stays pending and ends the sigwait at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DevServer server(options, std::cout);
    if (!server.start(error)) {
        std::cerr << "pelorin-devserver: " << error << "\n";
        return 1;
    }
    // Both tables are indexed by the enum's numeric value, so their order must follow the
    // enumerators: ArchiveSignature::Bad is 1 and picks the second text.
    const char* states[] = {"up", "down", "off"};
    const char* signatures[] = {"good", "bad (over an altered archive)", "none"};
    // The root URL's last character is dropped before the account path is appended, while
    // "static/" is joined to the full URL.
    std::cout << "pelorin-devserver on 127.0.0.1, content " << options.contentDir << "\n"
              << "  account script  " << server.rootUrl().substr(0, server.rootUrl().size() - 1)
              << options.accountPath << "pl4_main.php\n"
              << "  static content  " << server.rootUrl() << "static/\n";
    for (int i = 0; i < 3; ++i)
        std::cout << "  mirror " << i << "        " << server.mirrorUrl(i) << " ("
                  << states[static_cast<int>(options.mirrors[i])] << ")\n";
    // The flush at the end matters when output goes to a pipe or file, because main blocks right
    // afterwards and the text could otherwise sit in the buffer.
    std::cout << "  CA file         " << (server.caFile().empty() ? "(none)" : server.caFile())
              << "\n"
              << "  manager conf    " << server.confPath() << "\n"
              << "  update key      " << server.updatePublicKey() << " (private key "
              << options.stateDir << "/" << kUpdateKeyFile << ")\n"
              << "  update offered  "
              << (options.offeredVersion.empty() ? "as the content's pm4mac.ver says"
                                                 : options.offeredVersion)
              << ", signature " << signatures[static_cast<int>(options.archiveSignature)] << "\n"
              << "Start the manager with PELORIN_MANAGER_CONF=" << server.confPath()
              << ". Stop with Ctrl+C.\n"
              << std::flush;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "pelorin-devserver: stopping\n";
    server.stop();
    return 0;
}
