#include "app/OpenWithSystem.h"

#include "app/MainView.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace pelorin::app {

bool OpenWithSystem(const std::string& text) {
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    // The text is one argv element: whatever it holds, no shell ever reads it.
    std::string program = opener;
    std::string argument = text;
    // The argument list must end in a null pointer, and its strings must be writable, hence the
    // local copies.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    pid_t waited = 0;
    // A signal can interrupt the wait; trying again avoids reporting a failure and leaving the
    // child unreaped.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void OpenWebPage(MainView& view, const std::string& address) {
    if (OpenWithSystem(address))
        return;
    view.ShowPrompt(PromptMode::Acknowledge, "Web Page",
                    "The web page could not be opened on this computer. Please open this "
                    "address in your web browser:\n" +
                        address,
                    "OK", "");
}

void MainView::openWebPage(const std::string& address) {
    OpenWebPage(*this, address);
}

} // namespace pelorin::app
