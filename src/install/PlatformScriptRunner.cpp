#include "install/AppleScriptInterpreter.h"
#include "install/ScriptRunner.h"
#include "install/ShellLine.h"

#include <unistd.h>

std::unique_ptr<ScriptRunner> MakeScriptRunner(const Folders& folders) {
    return std::make_unique<AppleScriptInterpreter>(
        folders.Music, ElevationProgram(folders.SystemRoot, ::geteuid() == 0));
}
