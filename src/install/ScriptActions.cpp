/*
 * Two ways to carry out a script's steps: one expands archives and runs shell lines for real, the
 * other appends each step to a list in call order and reports success without doing it.
 */
#include "install/ScriptActions.h"

#include "install/ArchiveExpander.h"
#include "install/ShellLine.h"

SystemScriptActions::SystemScriptActions(std::string elevator) : elevator_(std::move(elevator)) {}

Status SystemScriptActions::openFile(const std::string& posixPath) {
    return ExpandArchiveBeside(posixPath);
}

Status SystemScriptActions::doShellScript(const std::string& line, bool administratorPrivileges) {
    // An empty elevator makes RunShellLine start /bin/sh directly, with this process's own rights.
    return RunShellLine(line, administratorPrivileges ? elevator_ : std::string());
}

Status RecordingScriptActions::openFile(const std::string& posixPath) {
    actions_.push_back({Action::Kind::OpenFile, posixPath, false});
    return {};
}

Status RecordingScriptActions::doShellScript(const std::string& line,
                                             bool administratorPrivileges) {
    actions_.push_back({Action::Kind::DoShellScript, line, administratorPrivileges});
    return {};
}
