#include "helper/InstallHelper.h"

#include "base/ReadAll.h"
#include "install/elevated/InstallPlan.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

namespace pelorin::helper {

base::Result<HelperRequest> ParseHelperArguments(const std::vector<std::string>& args) {
    if (args.empty())
        return HelperRequest::Run;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
        return HelperRequest::Help;
    if (args.size() == 1 && args[0] == "--version")
        return HelperRequest::Version;
    return base::Status::Error("the plan comes on standard input, not on the command line");
}

base::Status CheckHelperCaller(const HelperCaller& caller) {
    if (caller.effectiveUid != 0)
        return base::Status::Error("runs only as root; start it through pkexec");
    // With effective uid 0, a real uid of 0 passes without PKEXEC_UID; a real uid of 1000 needs
    // it.
    if (caller.realUid != 0 && !caller.startedByPkexec)
        return base::Status::Error("runs only when started by pkexec or by root");
    return {};
}

base::Result<unsigned> CallingUser(const HelperCaller& caller) {
    if (!caller.startedByPkexec)
        return caller.realUid;
    const std::string& text = caller.pkexecUid.value_or("");
    unsigned uid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return base::Status::Error("PKEXEC_UID is not a user id: " + text);
    return uid;
}

base::Result<std::string> ReadHelperInput(int fd) {
    base::ReadAllResult read = base::ReadAll(fd, install::MaxPlanBytes);
    if (read.error != 0)
        return base::Status::Error(std::string("cannot read the plan: ") +
                                   std::strerror(read.error));
    if (read.tooLarge)
        return base::Status::Error("the plan is longer than " +
                                   std::to_string(install::MaxPlanBytes) + " bytes");
    if (read.bytes.find_first_not_of(" \t\r\n") == std::string::npos)
        return base::Status::Error("no plan on standard input");
    return std::move(read.bytes);
}

const std::string& HelperUsage() {
    static const std::string text =
        "Usage: pkexec pelorin-install-helper < PLAN\n"
        "\n"
        "Carries out the Pelorin 4 Manager's elevated step as root: it places or replaces\n"
        "the Pelorin 4 plug-ins and applications in the system folders, or removes them.\n"
        "The manager starts it; it is not meant to be run by hand. It runs only as root\n"
        "or when started by pkexec and reads the plan from standard input (never from its\n"
        "arguments). It runs no commands. The plan is text, fields separated by one tab:\n"
        "\n"
        "  pelorin-install-plan 1\n"
        "  root    /\n"
        "  staging /home/USER/Music/Pelorin4/Installer\n"
        "  place   ARCHIVE.zip  PATH/IN/ARCHIVE/NAME.vst  /Library/Audio/Plug-Ins/VST\n"
        "  remove  NAME.aaxplugin  /Library/Application Support/Avid/Audio/Plug-Ins\n"
        "\n"
        "Folders: /Library/Audio/Plug-Ins/VST, /Library/Audio/Plug-Ins/Components,\n"
        "/Library/Application Support/Avid/Audio/Plug-Ins and /Applications, below the\n"
        "root, which must be / under pkexec. Bundles: one name ending in .vst, .component,\n"
        ".aaxplugin or .app. Archives: zip files directly in the staging folder, which\n"
        "like them must belong to the calling user (PKEXEC_UID) and be reached without a\n"
        "link. Placed bundles belong to root:root with modes 0755 and 0644; an old bundle\n"
        "is swapped out and removed only after every placement succeeded.\n"
        "\n"
        "Exit status: 0 done; 125 refused (not a plan, a name or folder outside these\n"
        "rules, a wrong owner or a link), nothing touched; 1 failed, what it did undone.\n";
    return text;
}

} // namespace pelorin::helper
