#include "install/elevated/AppleScriptInterpreter.h"
#include "install/elevated/ScriptRunner.h"
#include "install/elevated/ShellLine.h"

#include <filesystem>
#include <unistd.h>

namespace pelorin::install {

namespace {

// Reads the folders when a script runs: the runner is made before the
// start-up has set them up.
class InterpreterRunner final : public ScriptRunner {
  public:
    explicit InterpreterRunner(const model::Folders& folders) : folders_(folders) {}

    base::Status run(const std::string& source, const ExtraFolder& extra) override {
        AppleScriptInterpreter interpreter(
            folders_.Music,
            ChooseElevator(folders_.SystemRoot, ::geteuid() == 0, helper(programFolder())));
        return interpreter.run(source, extra);
    }

  private:
    // An installed manager has its helper where the install rules put it; a
    // build folder has it beside the programs (pkexec then asks through its
    // generic action, which names the program).
    static std::string helper(const std::string& folder) {
        if (std::string installed = InstalledHelper(folder); !installed.empty())
            return installed;
        const std::string built = folder + "/pelorin-install-helper";
        return !folder.empty() && ::access(built.c_str(), X_OK) == 0 ? built : std::string();
    }
    // The folder of the running program.
    static std::string programFolder() {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : exe.parent_path().string();
    }

    const model::Folders& folders_;
};

} // namespace

std::unique_ptr<ScriptRunner> MakeScriptRunner(const model::Folders& folders) {
    return std::make_unique<InterpreterRunner>(folders);
}

} // namespace pelorin::install
