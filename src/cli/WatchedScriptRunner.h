#pragma once

#include "install/ScriptRunner.h"

#include <memory>

// The platform's runner of the elevated steps, counting the runs that
// failed. The window leaves a failed step to the log; an unattended run must
// not report success when the plug-ins and the application never reached
// the system folders.
class WatchedScriptRunner final : public ScriptRunner {
  public:
    // The manager's folders, which the platform's runner reads when a script
    // runs; until then every run fails.
    void useFolders(const Folders& folders);

    bool run(const std::string& source) override;

    [[nodiscard]] int failures() const { return failures_; }

  private:
    std::unique_ptr<ScriptRunner> inner_;
    int failures_ = 0;
};
