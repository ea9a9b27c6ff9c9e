/*
 * Starts a program as a child process with a given environment, waits for it with a time limit and
 * gathers its exit status and output. The output goes through files in the scratch folder, not
 * pipes, so a child that writes a lot cannot block on a full pipe while the parent polls. The same
 * files let the parent look at the output so far during the run.
 */
#include "RunProgram.h"

#include "TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

std::map<std::string, std::string> CurrentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Only the first equals sign separates, so "A=b=c" gives the name A and the value "b=c".
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return env;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& scratch,
                      std::chrono::seconds timeout,
                      const std::function<void(int pid, const std::string& out)>& watch) {
    // Everything the child gets is made before it starts: the test process
    // has server threads running.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings themselves, so argStrings must be complete before this
    // loop and stay unchanged until the spawn.
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = scratch + "/program.out", errPath = scratch + "/program.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    ProgramRun run;
    // The exit status keeps its initial -1.
    if (spawned != 0) {
        run.err = "cannot start " + program;
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            break;
        if (waited == -1 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            // After the kill a blocking wait collects the child, so no zombie is left behind. The
            // -1 set next overrides the status this wait reports.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The child has not been collected yet, so pid still belongs to it even if it has just
        // ended.
        if (watch)
            watch(pid, readFile(outPath));
    }
    if (status != -1 && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}
