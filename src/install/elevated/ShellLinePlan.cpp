/*
 * Turns a shell line of rm and mv commands into an InstallPlan without running a shell. Commands
 * splits the line into words; PlanBuilder then takes the commands in order, checks folder, bundle
 * name and source, and keeps one step for a bundle in a folder, the latest. The first system
 * folder named fixes the root that later ones must share. The finished plan is checked once more,
 * and the first failure at any stage returns a status instead of a plan.
 */
#include "install/elevated/ShellLinePlan.h"

#include "base/TextUtil.h"

#include <algorithm>
#include <optional>

namespace pelorin::install {

namespace {

using Command = std::vector<std::string>;

base::Status Refuse(const std::string& why) {
    return base::Status::Fail(base::ErrorCode::Refused, "not an install step: " + why);
}

// The commands of the line, as the shell reads its words: single quotes and
// backslashes quote, blanks separate words, ";" commands. Any other character
// the shell gives a meaning is refused.
base::Result<std::vector<Command>> Commands(const std::string& line) {
    // Starts with one empty command, so commands.back() is valid before the first ";".
    std::vector<Command> commands(1);
    // Unset means no word has begun, unlike an empty word: '' sets it to "" and yields an empty
    // argument.
    std::optional<std::string> word;
    auto endWord = [&] {
        if (word)
            commands.back().push_back(std::move(*word));
        word.reset();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            endWord();
        } else if (c == ';') {
            endWord();
            commands.emplace_back();
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos)
                return Refuse("an unclosed quote");
            // Joins the word already begun: 'a'\''b' adds a, then ', then b, and gives the one
            // word a'b.
            word = word.value_or("") + line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] != '\n') {
            // A backslash that ends the line or precedes a line break falls to the refusal below;
            // the shell reads the latter as a continuation, not as a quoted character.
            word = word.value_or("") + line[++i];
        } else if (std::string_view("\"`$&|<>(){}*?[]~#!\\\n\r").find(c) !=
                   std::string_view::npos) {
            return Refuse(std::string("the shell character ") + c);
        } else {
            word = word.value_or("") + c;
        }
    }
    endWord();
    // A trailing ";" leaves an empty command. With those gone, PlanBuilder::add can rely on
    // command.front().
    std::erase_if(commands, [](const Command& command) { return command.empty(); });
    if (commands.empty())
        return Refuse("no command");
    return commands;
}

struct FolderPath {
    std::string root;
    std::string folder;
};

// A system folder below a system root: "<root><folder>".
std::optional<FolderPath> SystemFolder(const std::string& path) {
    for (const std::string& folder : PlanFolders()) {
        if (path.size() < folder.size() ||
            path.compare(path.size() - folder.size(), folder.size(), folder) != 0)
            continue;
        // For a folder "/F", the path "/V/F" gives the root "/V"; "/F" alone leaves nothing, which
        // becomes "/".
        std::string root = path.substr(0, path.size() - folder.size());
        return FolderPath{root.empty() ? "/" : root, folder};
    }
    return std::nullopt;
}

// Without a slash, npos + 1 wraps to 0 and the whole path is returned.
std::string BaseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string DirName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Collects the steps of one line. It keeps references to the opened archives and the extra folder,
// so both must outlive it.
class PlanBuilder {
  public:
    PlanBuilder(const std::vector<OpenedArchive>& opened, const std::string& staging,
                const ExtraFolder& extra)
        : opened_(opened), extra_(extra) {
        // Empty means no root is fixed yet; systemFolder tests for this.
        plan_.root.clear();
        plan_.staging = staging;
    }

    base::Status add(const Command& command) {
        const std::string& verb = command.front();
        // Word counts are matched exactly, so a second path or a further option is refused rather
        // than ignored.
        if (verb == "rm" && command.size() == 3 &&
            (command[1] == "-rf" || command[1] == "-R" || command[1] == "-r" ||
             command[1] == "-fr"))
            return remove(command[2]);
        if (verb == "mv" && command.size() == 4 && command[1] == "-f")
            return move(command[2], command[3]);
        std::string shown;
        for (const std::string& word : command)
            shown += (shown.empty() ? "" : " ") + word;
        return Refuse("the command " + shown);
    }

    // A line that names only the extra folder has no system root of its own.
    [[nodiscard]] InstallPlan plan() && {
        if (plan_.root.empty())
            plan_.root = "/";
        return std::move(plan_);
    }

  private:
    base::Status remove(const std::string& path) {
        base::Result<FolderPath> folder = systemFolder(DirName(path));
        if (!folder.ok())
            return folder.status();
        const std::string bundle = BaseName(path);
        if (!IsBundleName(bundle))
            return Refuse("the bundle name " + bundle);
        // After a placement of the same bundle: both go, as the commands do.
        drop(folder.value().folder, bundle);
        plan_.steps.push_back({PlanStep::Kind::Remove, {}, {}, bundle, folder.value().folder});
        return {};
    }

    base::Status move(const std::string& staged, const std::string& to) {
        base::Result<FolderPath> folder = systemFolder(to);
        if (!folder.ok())
            return folder.status();
        // The slash keeps out siblings: with staging "/t/s", "/t/s2/B" does not match.
        const std::string prefix = plan_.staging + "/";
        if (!base::StartsWith(staged, prefix))
            return Refuse(staged + " is not in the staging folder " + plan_.staging);
        const std::string relative = staged.substr(prefix.size());
        const std::string first = relative.substr(0, relative.find('/'));
        // Searched from the back, so of two archives with the same expanded name the one opened
        // last is taken.
        const auto archive =
            std::find_if(opened_.rbegin(), opened_.rend(), [&](const OpenedArchive& a) {
                return a.expandedName == first && DirName(a.path) == plan_.staging;
            });
        if (archive == opened_.rend())
            return Refuse("no opened archive holds " + staged);
        // The path inside the archive. A single item keeps its own name, so "B/C" stays "B/C". A
        // folder made by the expansion is not in the archive: "P/B" becomes "B", and "P" itself
        // becomes empty, the whole archive.
        std::string inner = relative;
        if (!archive->singleItem)
            inner = first == relative ? std::string() : relative.substr(first.size() + 1);
        PlanStep step{PlanStep::Kind::Place, BaseName(archive->path), inner, BaseName(staged),
                      folder.value().folder};
        if (!IsBundleName(step.bundle))
            return Refuse("the bundle name " + step.bundle);
        // A removal or placement of the same bundle before: this placement
        // replaces what is there by then, so it is the one that counts.
        drop(step.folder, step.bundle);
        plan_.steps.push_back(std::move(step));
        return {};
    }

    void drop(const std::string& folder, const std::string& bundle) {
        std::erase_if(plan_.steps,
                      [&](const PlanStep& s) { return s.folder == folder && s.bundle == bundle; });
    }

    // Accepts a system folder or exactly the extra folder. The extra one returns an empty root and
    // leaves plan_.root alone, so it can stand beside commands below any one system root.
    base::Result<FolderPath> systemFolder(const std::string& path) {
        std::optional<FolderPath> folder = SystemFolder(path);
        if (!folder && !extra_.empty() && path == extra_.path)
            return FolderPath{{}, extra_.path};
        if (!folder)
            return Refuse(path + " is not a system plug-in or applications folder");
        if (plan_.root.empty())
            plan_.root = folder->root;
        if (plan_.root != folder->root)
            return Refuse(path + " lies below another system root than " + plan_.root);
        return *folder;
    }

    const std::vector<OpenedArchive>& opened_;
    const ExtraFolder& extra_;
    InstallPlan plan_;
};

} // namespace

base::Result<InstallPlan> PlanFromShellLine(const std::string& line,
                                            const std::vector<OpenedArchive>& opened,
                                            const std::string& staging, const ExtraFolder& extra) {
    base::Result<std::vector<Command>> commands = Commands(line);
    if (!commands.ok())
        return commands.status();
    PlanBuilder builder(opened, staging, extra);
    // Order matters: a later command replaces an earlier step for the same bundle and folder.
    for (const Command& command : commands.value())
        if (base::Status added = builder.add(command); !added.ok())
            return added;
    InstallPlan plan = std::move(builder).plan();
    // Without the extra folder the text is the helper's: a plan it would
    // refuse is refused here.
    if (extra.empty()) {
        // Only WritePlan's verdict counts here; its text is dropped. Its message is kept under the
        // Refused code, as for the other refusals.
        if (base::Result<std::string> text = WritePlan(plan); !text.ok())
            return base::Status::Fail(base::ErrorCode::Refused, text.message());
    } else if (base::Status checked = CheckPlan(plan, extra); !checked.ok()) {
        return base::Status::Fail(base::ErrorCode::Refused, checked.message());
    }
    return plan;
}

} // namespace pelorin::install
