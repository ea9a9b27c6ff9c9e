#include "install/elevated/ScriptActions.h"

#include "install/elevated/ArchiveExpander.h"
#include "install/elevated/ShellLine.h"

SystemScriptActions::SystemScriptActions(Elevator elevator) : elevator_(std::move(elevator)) {}

Status SystemScriptActions::openFile(const std::string& posixPath,
                                     const std::vector<std::string>& namedPaths) {
    return ExpandArchiveBeside(posixPath, namedPaths);
}

Status SystemScriptActions::doShellScript(const std::string& line, bool administratorPrivileges) {
    return RunShellLine(line, administratorPrivileges ? elevator_ : Elevator{});
}

Status RecordingScriptActions::openFile(const std::string& posixPath,
                                        const std::vector<std::string>&) {
    actions_.push_back({Action::Kind::OpenFile, posixPath, false});
    return {};
}

Status RecordingScriptActions::doShellScript(const std::string& line,
                                             bool administratorPrivileges) {
    actions_.push_back({Action::Kind::DoShellScript, line, administratorPrivileges});
    return {};
}
