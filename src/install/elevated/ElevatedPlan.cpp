/*
 * Runs an install plan either in this process or through an elevator that starts the helper, and
 * turns the helper's exit status into a Status. The choice depends only on which of the elevator's
 * two paths are set.
 */
#include "install/elevated/ElevatedPlan.h"

#include "install/elevated/PlanRunner.h"

#include <string>
#include <unistd.h>

namespace pelorin::install {

namespace {

// The helper's own status for a plan it refused (HelperRefused).
constexpr int kHelperRefused = 125;

} // namespace

base::Status RunElevatedPlan(const InstallPlan& plan, const Elevator& elevator,
                             const ExtraFolder& extra) {
    // An effective user id of 0 tells RunPlan that this process already runs as root, while the
    // real id still names the user who started it.
    if (elevator.program.empty())
        return RunPlan(plan, {static_cast<unsigned>(::getuid()), false, ::geteuid() == 0},
                       StepPauseFromEnvironment(), extra);
    if (elevator.helper.empty())
        return base::Status::Error("the install helper is not installed; " + elevator.program +
                                   " has nothing to run the step with");
    // The plan becomes text before anything is started, so one that cannot be written down fails
    // without a password prompt.
    base::Result<std::string> text = WritePlan(plan);
    if (!text.ok())
        return text.status();
    const base::Result<int> status =
        RunProgramWithInput({elevator.program, elevator.helper}, text.value());
    if (!status.ok())
        return status.status();
    const int code = status.value();
    if (code == 0)
        return {};
    // A negative value encodes the signal as -1 minus its number: -10 gives -1 + 10, signal 9.
    if (code < 0)
        return base::Status::Error("the install helper ended by signal " +
                                   std::to_string(-1 - code));
    // pkexec's own codes when the password was not given.
    if (code == 126 || code == 127)
        return base::Status::Error("authentication refused or cancelled (" + elevator.program +
                                   " exit status " + std::to_string(code) + ")");
    if (code == kHelperRefused)
        return base::Status::Fail(base::ErrorCode::Refused,
                                  "the install helper refused the plan (exit status 125)");
    return base::Status::Error("the install helper failed (exit status " + std::to_string(code) +
                               "); what it changed is undone");
}

} // namespace pelorin::install
