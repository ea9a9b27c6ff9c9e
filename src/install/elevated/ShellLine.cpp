/*
 * Starts a shell line as a child process, waits for it to end and turns its exit into a Status.
 * The line travels as an argument of /bin/sh or, when both an elevation program and a helper are
 * set, through a temporary file on the helper's standard input. InstalledHelper finds that helper,
 * and ChooseElevator pairs it with the program from ElevationProgram; the resulting Elevator
 * decides which of the two ways RunShellLine takes.
 */
#include "install/elevated/ShellLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelorin::install {

// Where the helper lies relative to the programs' folder, from the install
// rules (e.g. "../libexec/pelorin-manager/pelorin-install-helper").
#ifndef PELORIN_HELPER_FROM_BINDIR
#error "PELORIN_HELPER_FROM_BINDIR must be defined by the build (see src/CMakeLists.txt)"
#endif

namespace {

// File actions for posix_spawn, destroyed on every way out.
class SpawnActions final {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    // A copy would destroy the same file actions twice.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

} // namespace

const char* const HelperFromProgramFolder = PELORIN_HELPER_FROM_BINDIR;

base::Status RunShellLine(const std::string& line, const Elevator& elevator) {
    std::vector<std::string> args;
    if (!elevator.program.empty())
        args.push_back(elevator.program);
    // A helper counts only together with a program. The command is then "pkexec <helper>", without
    // the line; otherwise it is "/bin/sh -c <line>", with the program in front if there is one.
    const bool lineOnInput = !elevator.program.empty() && !elevator.helper.empty();
    if (lineOnInput)
        args.push_back(elevator.helper);
    else
        args.insert(args.end(), {"/bin/sh", "-c", line});
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Nothing reads the line's output, and nothing may wait for input from
    // the manager's own standard input; errors still reach its stderr. The
    // helper reads the line from a file that is gone once it ends: no pipe
    // that a refusing helper could leave us blocked on.
    SpawnActions actions;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(nullptr, &std::fclose);
    if (lineOnInput) {
        input.reset(std::tmpfile());
        // The child shares this file's offset, so the text must be flushed to the descriptor and
        // the offset set back to 0; otherwise the helper would start reading at the end.
        if (!input || std::fwrite(line.data(), 1, line.size(), input.get()) != line.size() ||
            std::fflush(input.get()) != 0 || std::fseek(input.get(), 0, SEEK_SET) != 0)
            return base::Status::Error(std::string("cannot hand the shell line to the helper: ") +
                                       std::strerror(errno));
        // These actions run in the child during the spawn, so input must stay open in this process
        // until posix_spawnp returns.
        posix_spawn_file_actions_adddup2(actions.get(), fileno(input.get()), 0);
        posix_spawn_file_actions_addclose(actions.get(), fileno(input.get()));
    } else {
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    // The "p" variant searches PATH, which the bare name "pkexec" needs. The error comes back as
    // the return value, not in errno.
    const int spawned = posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (spawned != 0)
        return base::Status::Error("cannot start " + args[0] + ": " + std::strerror(spawned));
    int status = 0;
    // A signal handled in this process can interrupt the wait; the child is still running then, so
    // wait again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return base::Status::Error(std::string("cannot wait for the shell: ") +
                                       std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    // Without WUNTRACED, waitpid reports only children that have ended, so one that did not exit
    // was killed by a signal.
    if (!WIFEXITED(status))
        return base::Status::Error("the shell line ended by signal " +
                                   std::to_string(WTERMSIG(status)));
    const int code = WEXITSTATUS(status);
    // pkexec's own codes when the password was not given.
    if (!elevator.program.empty() && (code == 126 || code == 127))
        return base::Status::Error("authentication refused or cancelled (" + elevator.program +
                                   " exit status " + std::to_string(code) + ")");
    return base::Status::Error("the shell line ended with exit status " + std::to_string(code));
}

std::string ElevationProgram(const std::string& systemRoot, bool runningAsRoot) {
    if (runningAsRoot || !systemRoot.empty())
        return {};
    return "pkexec";
}

Elevator ChooseElevator(const std::string& systemRoot, bool runningAsRoot,
                        const std::string& installedHelper) {
    Elevator elevator{ElevationProgram(systemRoot, runningAsRoot), {}};
    // Root and scratch-tree runs leave the helper empty too, so their lines go straight to
    // /bin/sh.
    if (!elevator.program.empty())
        elevator.helper = installedHelper;
    return elevator;
}

std::string InstalledHelper(const std::string& executableDir) {
    // A relative folder would be resolved against the current directory, and the caller passes an
    // empty one when it cannot find its own executable.
    if (executableDir.empty() || executableDir.front() != '/')
        return {};
    std::error_code ec;
    // Resolves symlinks and "..": from "/usr/bin" the default gives
    // "/usr/libexec/pelorin-manager/pelorin-install-helper" if no links are involved. A missing
    // file is no error here, so the next test looks for it.
    const std::filesystem::path helper = std::filesystem::weakly_canonical(
        std::filesystem::path(executableDir) / HelperFromProgramFolder, ec);
    if (ec || !std::filesystem::is_regular_file(helper, ec) || ::access(helper.c_str(), X_OK) != 0)
        return {};
    return helper.string();
}

} // namespace pelorin::install
