#pragma once

#include "base/Result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::install {

// The elevated step as the install helper takes it: a short declared list of
// placements and removals, never a command line. One text format, written by
// the manager and read by the helper (and by the manager itself when it runs
// the plan in its own process):
//
//   pelorin-install-plan 1
//   root<TAB>/
//   staging<TAB>/home/ann/Music/Pelorin4/Installer
//   place<TAB>pl4_plugins.zip<TAB>pl4_plugins/Pelorin4.vst<TAB>/Library/Audio/Plug-Ins/VST
//   remove<TAB>Pelorin4.aaxplugin<TAB>/Library/Application Support/Avid/Audio/Plug-Ins
//
// Lines end with LF; fields are separated by one tab, so paths keep their
// spaces. No field may hold a tab, CR, LF or NUL. Every name is checked here,
// before the file system is looked at: the folders are the fixed system
// folders (below `root`), bundles are single names with a bundle suffix,
// archives plain file names in the staging folder.

inline constexpr std::string_view PlanHeader = "pelorin-install-plan 1";
inline constexpr std::size_t MaxPlanBytes = 16 * 1024;
inline constexpr std::size_t MaxPlanSteps = 16;

// The folders a plan may place into or remove from, relative to the root.
[[nodiscard]] const std::vector<std::string>& PlanFolders();

struct PlanStep {
    enum class Kind { Place, Remove };
    Kind kind = Kind::Place;
    std::string archive; // Place: the zip's file name in the staging folder
    std::string inner;   // Place: the bundle's path inside the archive
    std::string bundle;  // the bundle's name (Place: the last name of inner)
    std::string folder;  // one of PlanFolders()

    bool operator==(const PlanStep&) const = default;
};

struct InstallPlan {
    std::string root = "/"; // the system root the folders lie below
    std::string staging;    // the caller's folder the archives lie in
    std::vector<PlanStep> steps;

    bool operator==(const InstallPlan&) const = default;
};

// A folder outside PlanFolders() that may receive exactly one bundle (or
// lose it): the folder a Linux manager runs from, for its own update. Only
// the manager's own run in its process takes one, from its caller; a plan's
// text never names it, so the install helper never accepts one.
struct ExtraFolder {
    std::string path;   // absolute, as the plan's steps name it
    std::string bundle; // the one bundle it may receive

    [[nodiscard]] bool empty() const { return path.empty(); }
};

// The checks ParsePlan makes, on a plan built in code; a step may also name
// `extra` (its path as the folder, its bundle alone).
[[nodiscard]] base::Status CheckPlan(const InstallPlan& plan, const ExtraFolder& extra = {});

// A bundle name: one name, not hidden, ending in .vst, .component,
// .aaxplugin or .app.
[[nodiscard]] bool IsBundleName(std::string_view name);

// The plan's text. Fails (Format) when a field could not be read back as it
// is: every plan written is one ParsePlan accepts.
[[nodiscard]] base::Result<std::string> WritePlan(const InstallPlan& plan);

// The plan in text, checked as described above; a Format failure that says
// which line is wrong otherwise.
[[nodiscard]] base::Result<InstallPlan> ParsePlan(std::string_view text);

} // namespace pelorin::install
