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

// A path inside the archive that stays inside it: relative, and no element
// is empty, "." or "..". Names that merely start with dots ("..~") are
// ordinary file names.
bool StaysInside(const std::string& path) {
    if (path.empty() || path.front() == '/')
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..")
            return false;
        start = end + 1;
    }
    return true;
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
            (step.archive.find('/') != std::string::npos || !StaysInside(step.inner)))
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
