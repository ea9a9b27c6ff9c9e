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

    base::Status run(const std::string& source) override {
        AppleScriptInterpreter interpreter(folders_.Music,
                                           ChooseElevator(folders_.SystemRoot, ::geteuid() == 0,
                                                          InstalledHelper(programFolder())));
        return interpreter.run(source);
    }

  private:
    // An installed manager has its helper beside it; a build folder has none.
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
