/*
 * Answers the command line's information requests with plain lookups and text building; printing
 * and exiting are left to the caller, so nothing here has side effects.
 */
#include "app/ManagerCommandLine.h"

#include "base/Version.h"

#include <algorithm>

namespace pelorin::app {

ManagerInfoRequest FindManagerInfoRequest(const std::vector<std::string>& args) {
    // Compares whole arguments, exactly and at any position: "--versions" or "--HELP" does not
    // match.
    auto given = [&](const char* word) {
        return std::find(args.begin(), args.end(), word) != args.end();
    };
    if (given("--help") || given("-h"))
        return ManagerInfoRequest::Help;
    if (given("--version"))
        return ManagerInfoRequest::Version;
    return ManagerInfoRequest::None;
}

const std::string& ManagerUsage() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::string text =
        "Usage: pelorin-manager [EMBED]\n"
        "       pelorin-manager --help | --version\n"
        "\n"
        "The Pelorin 4 Manager installs, updates, repairs and removes the Pelorin 4 music\n"
        "software. Paste the customer key from the delivery e-mail and click Connect.\n"
        "\n"
        "  EMBED      connect by itself once the window is shown\n"
        "  --help     this text\n"
        "  --version  the manager's version\n"
        "\n"
        "Program settings (server addresses, web pages) are read from the first of:\n"
        "the file named by PELORIN_MANAGER_CONF, pelorin-manager.conf beside the program,\n"
        "/etc/pelorin-manager.conf; else built-in defaults are used.\n"
        "For unattended installs without a window, see pelorin-cli --help.\n";
    return text;
}

// The line break is part of the result, so a caller prints it as it is.
std::string VersionLine(const std::string& program) {
    return program + " " + base::ProjectVersion + "\n";
}

} // namespace pelorin::app
