/*
 * Forwards scripts to the platform's runner; a run before useFolders returns false and is counted
 * too.
 */
#include "cli/WatchedScriptRunner.h"

void WatchedScriptRunner::useFolders(const Folders& folders) {
    inner_ = MakeScriptRunner(folders);
}

bool WatchedScriptRunner::run(const std::string& source) {
    const bool ran = inner_ && inner_->run(source);
    if (!ran)
        ++failures_;
    return ran;
}
