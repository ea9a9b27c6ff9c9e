/*
 * Turns a script's two kinds of action into work on this machine, or into a plain record of them.
 * In the real variant the actions depend on each other: opening a file expands it and remembers it
 * in opened_, and a later administrator line is read against that list to form its install plan.
 * The files must therefore be opened before the line that uses them.
 */
#include "install/elevated/ScriptActions.h"

#include "install/elevated/ArchiveExpander.h"
#include "install/elevated/ElevatedPlan.h"
#include "install/elevated/ShellLine.h"

namespace pelorin::install {

SystemScriptActions::SystemScriptActions(Elevator elevator, std::string staging)
    : elevator_(std::move(elevator)), staging_(std::move(staging)) {}

base::Status SystemScriptActions::openFile(const std::string& posixPath,
                                           const std::vector<std::string>& namedPaths) {
    ExpandedName expanded;
    if (base::Status status = ExpandArchiveBeside(posixPath, namedPaths, &expanded); !status.ok())
        return status;
    // Reached only after a successful expansion, so plans are not built on an archive that failed
    // to expand.
    opened_.push_back({posixPath, expanded.name, expanded.singleItem});
    return {};
}

base::Status SystemScriptActions::doShellScript(const std::string& line,
                                                bool administratorPrivileges,
                                                const ExtraFolder& extra) {
    if (!administratorPrivileges)
        return RunShellLine(line);
    // Across a privilege boundary the helper's fixed folders are all there is.
    const ExtraFolder ownRun = elevator_.program.empty() ? extra : ExtraFolder{};
    // A line that yields no plan ends here with its error, before the elevator is involved.
    base::Result<InstallPlan> plan = PlanFromShellLine(line, opened_, staging_, ownRun);
    if (!plan.ok())
        return plan.status();
    return RunElevatedPlan(plan.value(), elevator_, ownRun);
}

base::Status RecordingScriptActions::openFile(const std::string& posixPath,
                                              const std::vector<std::string>&) {
    actions_.push_back({Action::Kind::OpenFile, posixPath, false});
    return {};
}

base::Status RecordingScriptActions::doShellScript(const std::string& line,
                                                   bool administratorPrivileges,
                                                   const ExtraFolder&) {
    actions_.push_back({Action::Kind::DoShellScript, line, administratorPrivileges});
    return {};
}

} // namespace pelorin::install
