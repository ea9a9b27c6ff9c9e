#include "install/AppleScriptInterpreter.h"
#include "install/ScriptRunner.h"
#include "install/ShellLine.h"

#include <unistd.h>

namespace {

// Reads the folders when a script runs: the runner is made before the
// start-up has set them up.
class InterpreterRunner final : public ScriptRunner {
  public:
    explicit InterpreterRunner(const Folders& folders) : folders_(folders) {}

    Status run(const std::string& source) override {
        AppleScriptInterpreter interpreter(folders_.Music,
                                           ElevationProgram(folders_.SystemRoot, ::geteuid() == 0));
        return interpreter.run(source);
    }

  private:
    const Folders& folders_;
};

} // namespace

std::unique_ptr<ScriptRunner> MakeScriptRunner(const Folders& folders) {
    return std::make_unique<InterpreterRunner>(folders);
}
