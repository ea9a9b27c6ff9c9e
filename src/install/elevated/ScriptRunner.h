#pragma once

#include "base/Result.h"
#include "install/elevated/InstallPlan.h"
#include "model/Folders.h"

#include <memory>
#include <string>

namespace pelorin::install {

// Runs one elevated script (AppleScript source text) to its end. Blocks the
// caller for the whole run, the administrator prompt included.
class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;
    // OK when the run returned a result, i.e. every statement ran. A script
    // that does not compile, a failing statement and a refused or cancelled
    // authentication are all a failed run; the error says which.
    //
    // `extra`: a folder besides the system folders that this run may place
    // its one bundle into (ExtraFolder): where a Linux manager runs from, for
    // its own update. A run without a privilege boundary honours it; one
    // through the install helper does not.
    [[nodiscard]] virtual base::Status run(const std::string& source, const ExtraFolder& extra) = 0;
    [[nodiscard]] base::Status run(const std::string& source) { return run(source, {}); }
};

// The platform's runner: NSAppleScript on macOS, our own interpreter of the
// scripts' AppleScript subset elsewhere.
[[nodiscard]] std::unique_ptr<ScriptRunner> MakeScriptRunner(const model::Folders& folders);

} // namespace pelorin::install
