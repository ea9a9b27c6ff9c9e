// The install helper's plan, as it arrives on its standard input from
// whoever may start it: the parser, and every plan it accepts written back
// and read again unchanged. What it accepts names only the fixed folders and
// plain bundle and archive names.

#include "FuzzFail.h"
#include "install/elevated/InstallPlan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

using namespace pelorin::base;
using namespace pelorin::install;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    FuzzFail("fuzz_install_plan", what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Result<InstallPlan> plan = ParsePlan(text);
    if (!plan.ok())
        return 0;
    const auto& folders = PlanFolders();
    for (const PlanStep& step : plan.value().steps) {
        if (std::find(folders.begin(), folders.end(), step.folder) == folders.end())
            Fail("a plan names the folder " + step.folder);
        if (!IsBundleName(step.bundle) || step.bundle.find('/') != std::string::npos)
            Fail("a plan names the bundle " + step.bundle);
        if (step.kind == PlanStep::Kind::Place &&
            (step.archive.find('/') != std::string::npos || step.inner.find("..") == 0 ||
             step.inner.find("/../") != std::string::npos || step.inner.front() == '/'))
            Fail("a plan names the archive path " + step.archive + " " + step.inner);
    }
    if (plan.value().steps.empty() || plan.value().steps.size() > MaxPlanSteps)
        Fail("a plan with " + std::to_string(plan.value().steps.size()) + " steps");
    const Result<std::string> written = WritePlan(plan.value());
    if (!written.ok())
        Fail("an accepted plan cannot be written: " + written.message());
    if (written.value() != text)
        Fail("an accepted plan is not written back as it was read");
    return 0;
}
