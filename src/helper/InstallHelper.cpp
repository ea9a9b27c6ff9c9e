/*
 * Makes the checks that come before the elevated line runs: what the arguments ask for, who
 * started the helper, and whether the script can be used. Each check hands back an error for the
 * caller to report and runs nothing itself.
 */
#include "helper/InstallHelper.h"

#include "base/ReadAll.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pelorin::helper {

base::Result<HelperRequest> ParseHelperArguments(const std::vector<std::string>& args) {
    if (args.empty())
        return HelperRequest::Run;
    // Counts as well as compares: "--help" alone is answered, "--help x" falls through to the
    // error.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
        return HelperRequest::Help;
    if (args.size() == 1 && args[0] == "--version")
        return HelperRequest::Version;
    return base::Status::Error("the script comes on standard input, not on the command line");
}

base::Status CheckHelperCaller(const HelperCaller& caller) {
    if (caller.effectiveUid != 0)
        return base::Status::Error("runs only as root; start it through pkexec");
    // With effective uid 0, a real uid of 0 passes without PKEXEC_UID; a real uid of 1000 needs
    // it.
    if (caller.realUid != 0 && !caller.startedByPkexec)
        return base::Status::Error("runs only when started by pkexec or by root");
    return {};
}

base::Result<std::string> ReadHelperScript(int fd) {
    base::ReadAllResult read = base::ReadAll(fd, MaxHelperScriptBytes);
    if (read.error != 0)
        return base::Status::Error(std::string("cannot read the script: ") +
                                   std::strerror(read.error));
    // Refused rather than cut off, since the first part of a shell line could do something quite
    // different from the whole.
    if (read.tooLarge)
        return base::Status::Error("the script is longer than " +
                                   std::to_string(MaxHelperScriptBytes) + " bytes");
    std::string script = std::move(read.bytes);
    // As a C string the argument would end at the NUL, and the shell would run just the part
    // before it.
    if (script.find('\0') != std::string::npos)
        return base::Status::Error("the script holds a NUL byte");
    if (script.find_first_not_of(" \t\r\n") == std::string::npos)
        return base::Status::Error("no script on standard input");
    return script;
}

// Built at the first call and kept, so the reference stays valid. The 125 in the text is written
// by hand and must match HelperRefused.
const std::string& HelperUsage() {
    static const std::string text =
        "Usage: pkexec pelorin-install-helper < SCRIPT\n"
        "\n"
        "Runs the Pelorin 4 Manager's elevated step as root: the shell line that moves the\n"
        "plug-ins and the application into the system folders. The manager starts it; it is\n"
        "not meant to be run by hand. It runs only as root or when started by pkexec, reads\n"
        "the line from standard input (never from its arguments), runs it with /bin/sh -c\n"
        "and exits with the line's exit status. Refusals exit with status 125.\n";
    return text;
}

} // namespace pelorin::helper
