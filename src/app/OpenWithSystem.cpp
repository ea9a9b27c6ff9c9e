#include "app/OpenWithSystem.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

void OpenWithSystem(const std::string& text) {
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    // The text is one argv element: whatever it holds, no shell ever reads it.
    std::string program = opener;
    std::string argument = text;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
