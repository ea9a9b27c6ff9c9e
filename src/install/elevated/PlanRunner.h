#pragma once

#include "base/Result.h"
#include "install/elevated/InstallPlan.h"

#include <cstddef>
#include <functional>

namespace pelorin::install {

// Who asked for the plan, as the runner checks it.
struct PlanCaller {
    unsigned uid = 0;             // must own the staging folder and the archives
    bool startedByPkexec = false; // then the root must be "/"
    bool rootOwned = false;       // running as root: placed bundles belong to root:root
};

// Called after each step took effect, with the step's index. A failure it
// returns is that step's failure (tests; the kill check pauses there).
using PlanStepHook = std::function<base::Status(std::size_t step)>;

// Carries the plan out.
//
// First the checks, with nothing touched: the plan's names (CheckPlan; a
// step may name `extra`, which only the manager's own in-process run gives:
// the install helper never passes one), the root ("/" when started by
// pkexec), each folder of the plan a real folder below it, the staging
// folder reached from "/" without a link and owned by the caller, each
// archive a regular file there owned by the caller. A failed check is
// ErrorCode::Refused.
//
// Then what a killed run left in the system folders is put right: an old
// bundle it had set aside goes back when its place is empty, its temporary
// folders go. Each folder of the plan gets a temporary folder of its own
// (".pelorin-plan-XXXXXX"), the archives' bundles are expanded into them
// (BundleExpander.h) and each checked, all before any bundle moves. Then the
// steps, in order: a new bundle is swapped with the old one in one rename
// (RENAME_EXCHANGE; where the file system lacks it the old one is renamed
// aside first), a removed one is renamed aside. When a step fails, the ones
// before are undone. The temporary folders, with the old bundles, go last.
[[nodiscard]] base::Status RunPlan(const InstallPlan& plan, const PlanCaller& caller,
                                   const PlanStepHook& afterStep = {},
                                   const ExtraFolder& extra = {});

// The pause the kill check asks for (PELORIN_PLAN_STEP_PAUSE_MS, in ms): each
// step held that long after it took effect, so that tools/kill-run.sh can
// kill a run there. Empty when the variable is not set. Only runs without a
// privilege boundary read it: the manager's own, and the helper started by
// root by hand, never under pkexec.
[[nodiscard]] PlanStepHook StepPauseFromEnvironment();

} // namespace pelorin::install
