/*
 * Carries out a script's actions for real, through the archive expander and the shell, or just
 * lists them in call order for a dry run.
 */
#include "install/elevated/ScriptActions.h"

#include "install/elevated/ArchiveExpander.h"
#include "install/elevated/ShellLine.h"

namespace pelorin::install {

SystemScriptActions::SystemScriptActions(Elevator elevator) : elevator_(std::move(elevator)) {}

base::Status SystemScriptActions::openFile(const std::string& posixPath,
                                           const std::vector<std::string>& namedPaths) {
    return ExpandArchiveBeside(posixPath, namedPaths);
}

base::Status SystemScriptActions::doShellScript(const std::string& line,
                                                bool administratorPrivileges) {
    // An Elevator without a program makes RunShellLine start /bin/sh directly, so a line without
    // privileges bypasses elevator_.
    return RunShellLine(line, administratorPrivileges ? elevator_ : Elevator{});
}

base::Status RecordingScriptActions::openFile(const std::string& posixPath,
                                              const std::vector<std::string>&) {
    // The named paths are dropped, and the flag is false because opening a file has no privilege
    // setting.
    actions_.push_back({Action::Kind::OpenFile, posixPath, false});
    return {};
}

base::Status RecordingScriptActions::doShellScript(const std::string& line,
                                                   bool administratorPrivileges) {
    actions_.push_back({Action::Kind::DoShellScript, line, administratorPrivileges});
    return {};
}

} // namespace pelorin::install
