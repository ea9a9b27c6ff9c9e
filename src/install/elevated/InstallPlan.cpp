/*
 * Turns an install plan into its line-based text and back, and checks it both ways. WritePlan runs
 * CheckPlan before it writes anything; ParsePlan checks each step as it reads it, to name the line
 * at fault, and runs CheckPlan on the finished plan for the rules that span several steps.
 * CheckPlan and ParsePlan share CheckStep, which compares a step with the fixed folder list. The
 * checks work on the text alone and do not look at the file system.
 */
#include "install/elevated/InstallPlan.h"

#include "base/TextUtil.h"

#include <algorithm>
#include <set>
#include <utility>

namespace pelorin::install {

namespace {

base::Status Refused(const std::string& why) {
    // ParsePlan inserts its line number after the first ": " of a message, so this prefix must
    // keep its colon and hold no earlier one.
    return base::Status::Fail(base::ErrorCode::Format, "not an install plan: " + why);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool HasForbiddenByte(std::string_view field) {
    // The explicit length 4 makes the NUL part of the set; without it the view would end before
    // the NUL.
    return field.find_first_of(std::string_view("\t\r\n\0", 4)) != std::string_view::npos;
}

// An absolute path of plain names ("/" alone is the root).
bool IsPlainAbsolute(std::string_view path) {
    // The root has no name after its slash to check, so it is accepted here. For other paths the
    // leading slash is cut off: "/home/ann" is checked as "home/ann".
    if (path == "/")
        return true;
    return !path.empty() && path.front() == '/' && base::HasOnlyPlainElements(path.substr(1), "/");
}

bool IsArchiveName(std::string_view name) {
    return base::IsPlainName(name) && name.front() != '.' && EndsWith(name, ".zip") &&
           name.size() > 4;
}

// A relative path of plain names whose last one is a bundle name.
bool IsInnerPath(std::string_view inner, std::string_view bundle) {
    if (inner.empty() || inner.front() == '/' || !base::HasOnlyPlainElements(inner, "/"))
        return false;
    // In "pl4_plugins/Pelorin4.vst" the last slash is at 11, so the text from 12 on,
    // "Pelorin4.vst", must equal the bundle. Without a slash the whole path is compared.
    const std::size_t slash = inner.rfind('/');
    return inner.substr(slash == std::string_view::npos ? 0 : slash + 1) == bundle;
}

// A line with n tabs gives n + 1 fields, empty ones included, so a stray tab changes the count and
// ParsePlan refuses the line. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// A step passes if its folder is in the fixed list or is the extra one. With the default empty
// extra only the list counts, which is how ParsePlan calls it.
base::Status CheckStep(const PlanStep& step, const ExtraFolder& extra = {}) {
    const auto& folders = PlanFolders();
    const bool listed = std::find(folders.begin(), folders.end(), step.folder) != folders.end();
    const bool theExtra = !extra.empty() && step.folder == extra.path;
    if (!listed && !theExtra)
        return Refused("the folder " + step.folder +
                       " is not a system plug-in or applications folder");
    // Past the check above, an unlisted folder can only be the extra one, and that takes its
    // single bundle alone. A folder that is in the list is not narrowed by extra.
    if (!listed && step.bundle != extra.bundle)
        return Refused("the folder " + step.folder + " takes no bundle but " + extra.bundle);
    if (!IsBundleName(step.bundle))
        return Refused("the bundle name " + step.bundle + " is not a single bundle name");
    // Removals end here: they must leave archive and inner empty, since the text form has no place
    // for them and they would be lost on writing.
    if (step.kind == PlanStep::Kind::Remove)
        return step.archive.empty() && step.inner.empty() ? base::Status()
                                                          : Refused("a removal names an archive");
    if (!IsArchiveName(step.archive))
        return Refused("the archive " + step.archive + " is not a plain .zip file name");
    if (!IsInnerPath(step.inner, step.bundle))
        return Refused("the path " + step.inner + " inside the archive is not a bundle's");
    return {};
}

} // namespace

base::Status CheckPlan(const InstallPlan& plan, const ExtraFolder& extra) {
    for (const std::string* field : {&plan.root, &plan.staging})
        if (HasForbiddenByte(*field))
            return Refused("a field holds a tab, line break or NUL");
    if (!IsPlainAbsolute(plan.root))
        return Refused("the root " + plan.root + " is not an absolute path of plain names");
    // The root may be "/", but the staging folder may not.
    if (!IsPlainAbsolute(plan.staging) || plan.staging == "/")
        return Refused("the staging folder " + plan.staging +
                       " is not an absolute path of plain names");
    if (plan.steps.empty())
        return Refused("it holds no step");
    if (plan.steps.size() > MaxPlanSteps)
        return Refused("it holds more than " + std::to_string(MaxPlanSteps) + " steps");
    // The key leaves out the kind of step, so placing and removing the same bundle in the same
    // folder also counts as a duplicate. Replacing a bundle therefore cannot be written as a
    // removal followed by a placement.
    std::set<std::pair<std::string, std::string>> targets;
    for (const PlanStep& step : plan.steps) {
        for (const std::string* field : {&step.archive, &step.inner, &step.bundle, &step.folder})
            if (HasForbiddenByte(*field))
                return Refused("a field holds a tab, line break or NUL");
        if (base::Status checked = CheckStep(step, extra); !checked.ok())
            return checked;
        if (!targets.emplace(step.folder, step.bundle).second)
            return Refused("two steps name " + step.folder + "/" + step.bundle);
    }
    return {};
}

const std::vector<std::string>& PlanFolders() {
    // The comparison with these entries is exact, so a trailing slash or another letter case does
    // not match. The list is built on first use, and the returned reference stays valid
    // afterwards.
    static const std::vector<std::string> folders{
        "/Library/Audio/Plug-Ins/VST", "/Library/Audio/Plug-Ins/Components",
        "/Library/Application Support/Avid/Audio/Plug-Ins", "/Applications"};
    return folders;
}

bool IsBundleName(std::string_view name) {
    if (!base::IsPlainName(name) || name.front() == '.' || HasForbiddenByte(name))
        return false;
    // The suffix is matched with its case: "Pelorin4.vst" passes and "Pelorin4.VST" does not.
    for (std::string_view suffix : {".vst", ".component", ".aaxplugin", ".app"})
        if (EndsWith(name, suffix) && name.size() > suffix.size())
            return true;
    return false;
}

base::Result<std::string> WritePlan(const InstallPlan& plan) {
    // No extra folder is passed, so a plan with a step into one is refused here and does not
    // become text.
    if (base::Status checked = CheckPlan(plan); !checked.ok())
        return checked;
    std::string text(PlanHeader);
    text += "\nroot\t" + plan.root + "\nstaging\t" + plan.staging + "\n";
    for (const PlanStep& step : plan.steps) {
        // The bundle is not written for a placement: the check has shown that it is the last name
        // of inner, and ParsePlan derives it from there again.
        if (step.kind == PlanStep::Kind::Place)
            text += "place\t" + step.archive + "\t" + step.inner + "\t" + step.folder + "\n";
        else
            text += "remove\t" + step.bundle + "\t" + step.folder + "\n";
    }
    // The limit is the one ParsePlan applies, so a plan within the step count can still fail here
    // because of long paths.
    if (text.size() > MaxPlanBytes)
        return Refused("it is longer than " + std::to_string(MaxPlanBytes) + " bytes");
    return text;
}

base::Result<InstallPlan> ParsePlan(std::string_view text) {
    if (text.size() > MaxPlanBytes)
        return Refused("it is longer than " + std::to_string(MaxPlanBytes) + " bytes");
    if (text.find('\0') != std::string_view::npos || text.find('\r') != std::string_view::npos)
        return Refused("it holds a NUL byte or a carriage return");
    // The emptiness test must come first, as back() needs a character. The final line feed also
    // guarantees that the search for a line's end in the loop below finds one.
    if (text.empty() || text.back() != '\n')
        return Refused("its last line does not end with a line feed");

    InstallPlan plan;
    // A new plan starts with the root "/"; clearing it leaves the root to be set by the text
    // alone.
    plan.root.clear();
    bool haveStaging = false;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::string where = "line " + std::to_string(++lineNumber) + ": ";
        if (lineNumber == 1) {
            if (line != PlanHeader)
                return Refused(where + "the first line is not \"" + std::string(PlanHeader) + "\"");
            continue;
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        const std::string_view verb = fields.front();
        // The second line must be root and the third staging. A wrong line returns at once, so
        // haveStaging also implies that the root was read.
        if (lineNumber == 2 || lineNumber == 3) {
            const std::string_view expected = lineNumber == 2 ? "root" : "staging";
            if (verb != expected || fields.size() != 2)
                return Refused(where + "expected \"" + std::string(expected) + "<TAB>PATH\"");
            (lineNumber == 2 ? plan.root : plan.staging) = std::string(fields[1]);
            haveStaging = lineNumber == 3;
            continue;
        }
        // Tested before the line is parsed: with 16 steps stored, any further line is refused,
        // even a blank one.
        if (plan.steps.size() == MaxPlanSteps)
            return Refused("it holds more than " + std::to_string(MaxPlanSteps) + " steps");
        PlanStep step;
        if (verb == "place" && fields.size() == 4) {
            step.archive = fields[1];
            step.inner = fields[2];
            // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole of inner
            // becomes the bundle name.
            step.bundle = step.inner.substr(step.inner.rfind('/') + 1);
            step.folder = fields[3];
        } else if (verb == "remove" && fields.size() == 3) {
            step.kind = PlanStep::Kind::Remove;
            step.bundle = fields[1];
            step.folder = fields[2];
        } else {
            return Refused(where + "not \"place<TAB>ARCHIVE<TAB>PATH<TAB>FOLDER\" nor "
                                   "\"remove<TAB>BUNDLE<TAB>FOLDER\"");
        }
        if (base::Status checked = CheckStep(step); !checked.ok()) {
            std::string message = checked.message();
            return base::Status::Fail(base::ErrorCode::Format,
                                      message.insert(message.find(": ") + 2, where));
        }
        plan.steps.push_back(std::move(step));
    }
    if (!haveStaging)
        return Refused("the root and staging lines are missing");
    // This catches what a single step cannot show: a bad root or staging path, a plan without
    // steps and two steps with the same target. These messages carry no line number.
    if (base::Status checked = CheckPlan(plan); !checked.ok())
        return checked;
    return plan;
}

} // namespace pelorin::install
