/*
 * Keeps the ledger in step with the bundles that the elevated step put in place or took away.
 * Paths are derived from the archive's name and then checked against the disk, so the ledger
 * receives what is there, not what was planned. Both writers open a ledger of their own with
 * ExistingOnly, return at once for an empty list, and log a failed write before going on to the
 * next item.
 */
#include "install/ledger/LedgerPlacements.h"

#include "base/Files.h"
#include "base/Log.h"
#include "install/elevated/InstallPlan.h"
#include "install/ledger/Ledger.h"
#include "install/ledger/LedgerRoots.h"

namespace pelorin::install {

namespace {

constexpr const char* kVstFolder = "/Library/Audio/Plug-Ins/VST";
constexpr const char* kAuFolder = "/Library/Audio/Plug-Ins/Components";

} // namespace

std::vector<std::string> PlacedBundlePaths(const model::Folders& folders,
                                           const StagedPlacement& placement) {
    // An archive name that matches none of the three branches leaves this list empty, and so the
    // result too.
    std::vector<std::string> candidates;
    if (placement.archive == "pl4_plugins.zip") {
        candidates = {folders.AAX + "/Pelorin4.aaxplugin",
                      folders.System(kVstFolder) + "/Pelorin4.vst",
                      folders.System(kAuFolder) + "/Pelorin4.component"};
    } else if (placement.archive == "pl4_aps.zip") {
        candidates = {folders.Applications + "/Pelorin4.app"};
    } else if (placement.archive == "pl4_aax.zip") {
        // A name that IsBundleName refuses is dropped before it can become part of a path.
        for (const std::string& bundle : placement.aaxBundles)
            if (IsBundleName(bundle))
                candidates.push_back(folders.AAX + "/" + bundle);
    }
    // A folder the step found missing received nothing.
    std::vector<std::string> placed;
    for (std::string& path : candidates)
        if (base::FolderExists(path))
            placed.push_back(std::move(path));
    return placed;
}

void RecordPlacements(const model::Folders& folders, const std::vector<StagedPlacement>& placements,
                      base::Log& log) {
    if (placements.empty())
        return;
    Ledger ledger;
    if (base::Status opened = ledger.open(LedgerPath(folders), base::SqliteDatabase::Open::ExistingOnly);
        !opened.ok()) {
        log.WriteLog("Placed bundles not recorded: " + opened.message());
        return;
    }
    for (const StagedPlacement& placement : placements) {
        // One path per line, with no line break after the last. When no bundle is in place the
        // text stays empty and is still written, the same value a staged archive has before the
        // step.
        std::string lines;
        for (const std::string& path : PlacedBundlePaths(folders, placement))
            lines += (lines.empty() ? "" : "\n") + path;
        if (base::Status set = ledger.setPlacedInto(placement.package, placement.archive, lines);
            !set.ok())
            log.WriteLog("Placed bundles not recorded [" + placement.package + "]: " + set.message());
    }
}

void ForgetRemovedBundles(const model::Folders& folders, const std::vector<std::string>& removed,
                          base::Log& log) {
    if (removed.empty())
        return;
    Ledger ledger;
    if (base::Status opened =
            ledger.open(LedgerPath(folders), base::SqliteDatabase::Open::ExistingOnly);
        !opened.ok()) {
        log.WriteLog("Removed bundles not forgotten: " + opened.message());
        return;
    }
    for (const std::string& path : removed) {
        // The ledger stores a root and a path below it, so the path is cut at its last slash: with
        // UserVST at "/u/VST", "/u/VST/Pelorin4.vst" gives the folder "/u/VST" and the tree
        // "Pelorin4.vst". A path without a slash, or with nothing after it, names no bundle and is
        // skipped.
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size())
            continue;
        const std::string root = LedgerRootOf(folders, path.substr(0, slash));
        if (base::Status forgotten = ledger.forgetTree(root, path.substr(slash + 1));
            !forgotten.ok())
            log.WriteLog("Removed bundle not forgotten [" + path + "]: " + forgotten.message());
    }
}

} // namespace pelorin::install
