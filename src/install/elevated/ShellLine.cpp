/*
 * Starts programs for the install step and decides how that step gets its privileges. Shell lines
 * go through the general program starter, which waits for the child and folds its exit status or
 * signal into one number that RunShellLine takes apart again. The choice of elevator depends only
 * on the system root and on whether the process is root already; the installed helper is looked up
 * separately and handed in.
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

// POSIX leaves it to the program to declare this. It is passed on so that the child gets the
// manager's environment.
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
    // A copy would have the same file actions destroyed twice.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

} // namespace

const char* const HelperFromProgramFolder = PELORIN_HELPER_FROM_BINDIR;

// args must hold at least the program's name. The call blocks until the child has ended.
base::Result<int> RunProgramWithInput(const std::vector<std::string>& args,
                                      const std::optional<std::string>& input) {
    // posix_spawnp wants writable char pointers. argv points into these copies, so they must stay
    // unchanged until the spawn.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);

    // Nothing reads the program's output, and nothing may wait for input
    // from the manager's own standard input; errors still reach its stderr.
    // The input comes from a file that is gone once the program ends: no pipe
    // that a program which refuses early could leave us blocked on.
    SpawnActions actions;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> inputFile(nullptr, &std::fclose);
    if (input) {
        inputFile.reset(std::tmpfile());
        // The child shares the file's offset. Without the flush and the rewind it could start at
        // the end of the data, or before the data is there, and read nothing.
        if (!inputFile ||
            std::fwrite(input->data(), 1, input->size(), inputFile.get()) != input->size() ||
            std::fflush(inputFile.get()) != 0 || std::fseek(inputFile.get(), 0, SEEK_SET) != 0)
            return base::Status::Error(std::string("cannot hand the input to ") + args[0] + ": " +
                                       std::strerror(errno));
        posix_spawn_file_actions_adddup2(actions.get(), fileno(inputFile.get()), 0);
        posix_spawn_file_actions_addclose(actions.get(), fileno(inputFile.get()));
    } else {
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    // posix_spawnp returns its error number and does not report through errno, hence
    // strerror(spawned).
    if (spawned != 0)
        return base::Status::Error("cannot start " + args[0] + ": " + std::strerror(spawned));
    int status = 0;
    // A signal that reaches the manager can interrupt the wait with EINTR; the child is still
    // running then, so wait again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return base::Status::Error("cannot wait for " + args[0] + ": " + std::strerror(errno));
    }
    // Exit statuses stay at 0 or above, and signals map to -2 and below, so the two cannot meet:
    // exit status 3 gives 3, signal 9 gives -10.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
}

base::Status RunShellLine(const std::string& line) {
    const base::Result<int> status = RunProgramWithInput({"/bin/sh", "-c", line}, std::nullopt);
    if (!status.ok())
        return status.status();
    if (status.value() == 0)
        return {};
    // Reverses the mapping of RunProgramWithInput: for -10, -1 - (-10) gives signal 9.
    if (status.value() < 0)
        return base::Status::Error("the shell line ended by signal " +
                                   std::to_string(-1 - status.value()));
    return base::Status::Error("the shell line ended with exit status " +
                               std::to_string(status.value()));
}

// Either condition alone is enough to go without a program: being root, or having a system root
// set.
std::string ElevationProgram(const std::string& systemRoot, bool runningAsRoot) {
    if (runningAsRoot || !systemRoot.empty())
        return {};
    return "pkexec";
}

Elevator ChooseElevator(const std::string& systemRoot, bool runningAsRoot,
                        const std::string& installedHelper) {
    Elevator elevator{ElevationProgram(systemRoot, runningAsRoot), {}};
    // The helper stays empty when the step runs in this process. With pkexec it may be empty too,
    // when none was found.
    if (!elevator.program.empty())
        elevator.helper = installedHelper;
    return elevator;
}

// A relative folder is turned away, since the result would depend on the current directory.
std::string InstalledHelper(const std::string& executableDir) {
    if (executableDir.empty() || executableDir.front() != '/')
        return {};
    std::error_code ec;
    // Resolves links and "..": without links, "/usr/bin" and "../libexec/x" give "/usr/libexec/x".
    // Parts that do not exist are no error here, so the file itself is tested next.
    const std::filesystem::path helper = std::filesystem::weakly_canonical(
        std::filesystem::path(executableDir) / HelperFromProgramFolder, ec);
    if (ec || !std::filesystem::is_regular_file(helper, ec) || ::access(helper.c_str(), X_OK) != 0)
        return {};
    return helper.string();
}

} // namespace pelorin::install
