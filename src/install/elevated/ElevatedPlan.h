#pragma once

#include "base/Result.h"
#include "install/elevated/InstallPlan.h"
#include "install/elevated/ShellLine.h"

namespace pelorin::install {

// Carries out the elevated step's plan with the privileges it needs: through
// the elevator and the install helper, which takes the plan on its standard
// input, or, without an elevator program, in this process (RunPlan, for the
// user running the manager).
//
// `extra` counts only in this process's own runs (RunPlan): the helper's plan
// text cannot name it, so a plan that uses it is refused before pkexec is
// started. PELORIN_PLAN_STEP_PAUSE_MS, read only in this process's own runs,
// holds each step that long after it took effect (StepPauseFromEnvironment).
[[nodiscard]] base::Status RunElevatedPlan(const InstallPlan& plan, const Elevator& elevator,
                                           const ExtraFolder& extra = {});

} // namespace pelorin::install
