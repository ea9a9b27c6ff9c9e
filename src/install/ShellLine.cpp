/*
 * Runs a shell line in a child process, waits for it to end and turns its wait status into a
 * Status, with separate messages for a failed start, a signal and a non-zero exit.
 * ElevationProgram picks the program to put in front of the shell, empty for none.
 */
#include "install/ShellLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// File actions for posix_spawn, destroyed on every way out.
class SpawnActions final {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

} // namespace

Status RunShellLine(const std::string& line, const std::string& elevator) {
    std::vector<std::string> args;
    if (!elevator.empty())
        args.push_back(elevator);
    // The whole line stays one argument, so sh alone splits and unquotes it; with "pkexec" the
    // child gets pkexec, /bin/sh, -c, line.
    args.insert(args.end(), {"/bin/sh", "-c", line});
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change until the spawn has
    // returned.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Nothing reads the line's output, and nothing may wait for input from
    // the manager's own standard input; errors still reach its stderr.
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    // The error number is the return value, not errno; the p variant looks up a bare name such as
    // "pkexec" in PATH.
    const int spawned = posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (spawned != 0)
        return Status::Error("cannot start " + args[0] + ": " + std::strerror(spawned));
    int status = 0;
    // A signal handled here can interrupt the wait while the child still runs, so EINTR waits
    // again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Status::Error(std::string("cannot wait for the shell: ") + std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (!WIFEXITED(status))
        return Status::Error("the shell line ended by signal " + std::to_string(WTERMSIG(status)));
    const int code = WEXITSTATUS(status);
    // pkexec's own codes when the password was not given.
    if (!elevator.empty() && (code == 126 || code == 127))
        return Status::Error("authentication refused or cancelled (" + elevator + " exit status " +
                             std::to_string(code) + ")");
    // Without an elevator, 126 and 127 end up here too: sh uses them for a command it cannot
    // execute or find.
    return Status::Error("the shell line ended with exit status " + std::to_string(code));
}

std::string ElevationProgram(const std::string& systemRoot, bool runningAsRoot) {
    if (runningAsRoot || !systemRoot.empty())
        return {};
    return "pkexec";
}
