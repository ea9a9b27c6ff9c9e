#pragma once

#include "base/Result.h"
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
    [[nodiscard]] virtual base::Status run(const std::string& source) = 0;
};

// The platform's runner: NSAppleScript on macOS, our own interpreter of the
// scripts' AppleScript subset elsewhere.
[[nodiscard]] std::unique_ptr<ScriptRunner> MakeScriptRunner(const model::Folders& folders);

} // namespace pelorin::install
