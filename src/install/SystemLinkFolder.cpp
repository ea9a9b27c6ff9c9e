#include "install/SystemLinkFolder.h"

#include "model/Folders.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace pelorin::install {

namespace fs = std::filesystem;

namespace {

// Folders below home that hold the user's own things, or other programs'
// things, whatever sllink.txt says. A system link folder that is one of them,
// or holds one, stays.
constexpr const char* UserFolders[] = {
    "Applications",
    "Desktop",
    "Documents",
    "Downloads",
    "Movies",
    "Music",
    "Pictures",
    "Public",
    "Sites",
    "Library",
    "Library/Application Support",
    "Library/Application Support/Avid",
    "Library/Audio",
    "Library/Audio/Plug-Ins",
    "Library/Audio/Plug-Ins/Components",
    "Library/Audio/Plug-Ins/VST",
    "Library/Audio/Plug-Ins/VST3",
    "Library/Audio/Presets",
    "Library/Caches",
    "Library/CloudStorage",
    "Library/Containers",
    "Library/Group Containers",
    "Library/Keychains",
    "Library/Logs",
    "Library/Mobile Documents",
    "Library/Preferences",
    ".Trash",
    ".cache",
    ".config",
    ".gnupg",
    ".local",
    ".ssh",
};

struct UserFolder {
    fs::path path;
    std::string name; // for the log
};

using Elements = std::vector<std::string>;

// The names of an absolute path, without the root.
Elements NamesOf(const fs::path& path) {
    Elements out;
    for (const fs::path& part : path) {
        std::string name = part.string();
        if (!name.empty() && name != "/")
            out.push_back(std::move(name));
    }
    return out;
}

bool SameName(const std::string& a, const std::string& b, bool ignoreCase) {
    if (!ignoreCase)
        return a == b;
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// inner is outer or lies below it.
bool Within(const fs::path& outer, const fs::path& inner, bool ignoreCase) {
    const Elements o = NamesOf(outer);
    const Elements i = NamesOf(inner);
    if (i.size() < o.size())
        return false;
    for (size_t n = 0; n < o.size(); ++n)
        if (!SameName(o[n], i[n], ignoreCase))
            return false;
    return true;
}

// Each user folder as named and as it resolves: a Music folder that is itself
// a link to elsewhere in home is still the user's.
std::vector<UserFolder> UserFoldersOf(const model::Folders& folders, const fs::path& home) {
    std::vector<UserFolder> out;
    auto add = [&](const fs::path& path, const std::string& name) {
        out.push_back({path.lexically_normal(), name});
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec)
            out.push_back({resolved, name});
    };
    for (const char* relative : UserFolders)
        add(home / relative, relative);
    // The previous generation's settings and sound data are not removed by
    // the uninstall either.
    for (const std::string& previous : {folders.PreviousVersion, folders.PreviousVersionData})
        if (!previous.empty() && fs::path(previous).is_absolute())
            add(previous, previous);
    return out;
}

// The folders the product makes, each as it resolves, and everything below
// them: its own folder below Application Support (what sllink.txt names by
// default), the product folder and the data folder. The default folder is
// taken by its name, its parent resolved: a link there must not make wherever
// it leads count as the product's.
std::vector<fs::path> ProductFoldersOf(const model::Folders& folders) {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path fixed = fs::path(folders.Home) / DefaultSystemLinkFolder;
    fs::path parent = fs::weakly_canonical(fixed.parent_path(), ec);
    if (!ec)
        out.push_back(parent / fixed.filename());
    for (const std::string& folder : {folders.Product, folders.Data}) {
        if (folder.empty())
            continue;
        fs::path resolved = fs::weakly_canonical(folder, ec);
        if (!ec)
            out.push_back(resolved);
    }
    return out;
}

bool MadeByTheProduct(const std::vector<fs::path>& productFolders, const fs::path& target) {
    for (const fs::path& folder : productFolders)
        if (Within(folder, target, false))
            return true;
    return false;
}

SystemLinkDecision Keep(std::string reason) {
    return {SystemLinkDecision::Kind::Keep, {}, std::move(reason)};
}

} // namespace

SystemLinkDecision DecideSystemLinkFolder(const model::Folders& folders) {
    const std::string& raw = folders.SystemLink;
    if (raw.empty())
        return {};
    if (!fs::path(raw).is_absolute())
        return Keep("not an absolute path");

    std::error_code ec;
    const fs::path target = fs::canonical(raw, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return {};
    if (ec)
        return Keep("cannot be resolved: " + ec.message());
    // Where a link or ".." took the path, for the log line.
    const std::string shown = target.string() == fs::path(raw).lexically_normal().string()
                                  ? std::string()
                                  : ", resolves to " + target.string();
    if (!fs::is_directory(fs::symlink_status(target, ec)))
        return Keep("not a folder" + shown);

    const fs::path home = fs::canonical(folders.Home, ec);
    if (ec)
        return Keep("the home folder cannot be resolved: " + ec.message());
    // A home of "/" (no HOME, no account entry) would put every folder inside it.
    if (NamesOf(home).empty())
        return Keep("the home folder is the root folder");
    if (!Within(home, target, false))
        return Keep("outside the home folder" + shown);
    if (NamesOf(target).size() == NamesOf(home).size())
        return Keep("the home folder itself" + shown);

    // Compared without regard to case: the Mac's file systems mostly ignore it.
    for (const UserFolder& user : UserFoldersOf(folders, home)) {
        if (!Within(target, user.path, true))
            continue;
        const bool same = NamesOf(target).size() == NamesOf(user.path).size();
        return Keep((same ? "the user's folder " : "holds the user's folder ") + user.name + shown);
    }
    // Inside home is not enough: ~/Documents/Thesis or ~/Music/My Band are
    // the user's. Only what the product made goes.
    if (!MadeByTheProduct(ProductFoldersOf(folders), target))
        return Keep(NotMadeByTheInstaller + shown);
    return {SystemLinkDecision::Kind::Remove, target.string(), {}};
}

} // namespace pelorin::install
