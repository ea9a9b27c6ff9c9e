#include "base/Version.h"
#include "helper/InstallHelper.h"
#include "install/elevated/InstallPlan.h"
#include "install/elevated/PlanRunner.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::helper {

namespace {

int refuse(const std::string& why) {
    std::fprintf(stderr, "pelorin-install-helper: refused: %s\n", why.c_str());
    return HelperRefused;
}

} // namespace

} // namespace pelorin::helper

using namespace pelorin::base;
using namespace pelorin::helper;
using namespace pelorin::install;

int main(int argc, char* argv[]) {
    const Result<HelperRequest> request =
        ParseHelperArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!request.ok())
        return refuse(request.message());
    if (request.value() == HelperRequest::Help) {
        std::fputs(HelperUsage().c_str(), stdout);
        return 0;
    }
    if (request.value() == HelperRequest::Version) {
        std::printf("pelorin-install-helper %s\n", ProjectVersion);
        return 0;
    }

    const char* pkexecUid = std::getenv("PKEXEC_UID");
    HelperCaller caller{::getuid(), ::geteuid(), pkexecUid != nullptr, {}};
    if (pkexecUid != nullptr)
        caller.pkexecUid = pkexecUid;
    if (Status checked = CheckHelperCaller(caller); !checked.ok())
        return refuse(checked.message());
    const Result<unsigned> user = CallingUser(caller);
    if (!user.ok())
        return refuse(user.message());
    const Result<std::string> input = ReadHelperInput(STDIN_FILENO);
    if (!input.ok())
        return refuse(input.message());
    const Result<InstallPlan> plan = ParsePlan(input.value());
    if (!plan.ok())
        return refuse(plan.message());

    // What it creates is root's alone until the modes are set.
    ::umask(077);
    // The kill check's pause holds a root run by hand between its steps;
    // under pkexec no variable of the caller's changes what the helper does.
    const PlanStepHook pause = caller.startedByPkexec ? PlanStepHook{} : StepPauseFromEnvironment();
    const Status ran = RunPlan(plan.value(), {user.value(), caller.startedByPkexec, true}, pause);
    if (ran.code() == ErrorCode::Refused)
        return refuse(ran.message());
    if (!ran.ok()) {
        std::fprintf(stderr, "pelorin-install-helper: %s\n", ran.message().c_str());
        return HelperFailed;
    }
    return 0;
}
