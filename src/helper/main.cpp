/*
 * Checks the request and then becomes the shell that runs it: execve() replaces this process, so
 * the shell's exit status is the helper's own. The order matters, with arguments first, then the
 * caller, then the script.
 */
#include "base/Version.h"
#include "helper/InstallHelper.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace pelorin::helper {

namespace {

int refuse(const std::string& why) {
    std::fprintf(stderr, "pelorin-install-helper: %s\n", why.c_str());
    return HelperRefused;
}

} // namespace

} // namespace pelorin::helper

using namespace pelorin::base;
using namespace pelorin::helper;

int main(int argc, char* argv[]) {
    const Result<HelperRequest> request =
        ParseHelperArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!request.ok())
        return refuse(request.message());
    // Help and version are answered before the caller is checked, so they need no root.
    if (request.value() == HelperRequest::Help) {
        std::fputs(HelperUsage().c_str(), stdout);
        return 0;
    }
    if (request.value() == HelperRequest::Version) {
        std::printf("pelorin-install-helper %s\n", ProjectVersion);
        return 0;
    }

    if (Status caller =
            CheckHelperCaller({::getuid(), ::geteuid(), std::getenv("PKEXEC_UID") != nullptr});
        !caller.ok())
        return refuse(caller.message());
    // Must be read before standard input is switched to /dev/null below.
    Result<std::string> script = ReadHelperScript(STDIN_FILENO);
    if (!script.ok())
        return refuse(script.message());

    // As `do shell script` runs it: /bin/sh -c, nothing to read, and an
    // environment of our own rather than whatever the caller left.
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0)
        return refuse("cannot open /dev/null");
    // If open() itself returned descriptor 0, dup2() changed nothing, and closing it would take
    // standard input away again.
    if (nothing != STDIN_FILENO)
        ::close(nothing);
    char* const args[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.value().data(),
                          nullptr};
    char* const env[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
    ::execve("/bin/sh", args, env);
    // Reached only if execve() failed. perror() comes first, while errno still holds the reason.
    std::perror("pelorin-install-helper: /bin/sh");
    return 127;
}
