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
// PELORIN_PLAN_STEP_PAUSE_MS, read only in this process's own runs, holds each
// step that long after it took effect: tools/kill-run.sh kills runs there.
[[nodiscard]] base::Status RunElevatedPlan(const InstallPlan& plan, const Elevator& elevator);

} // namespace pelorin::install
