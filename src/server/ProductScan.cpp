/*
 * Turns one catalog product into a display row plus jobs in the shared job table. AddProductRow
 * places the row, reads the product's manifest, drops packages that the options rule out, and
 * fills one slot per remaining package by comparing versions. The comparison results then decide
 * the selector items, the first of which is applied to the new jobs. ScanState carries the cursor,
 * the next free slot and the size total between calls, so one Connect has to pass the same state
 * along in catalog order.
 */
#include "server/ProductScan.h"

#include "base/TextUtil.h"
#include "server/CatalogValue.h"

#include <algorithm>

namespace pelorin::server {

namespace {

// Missing keys lean towards keeping a package: without any of these keys it applies everywhere.
// The order of the tests matters, because those above the packaging return also bind an offline
// package.
bool PackageApplies(const IniText& manifest, const std::string& package,
                    const ScanOptions& options) {
    const bool packaging = options.CreateOffline;
    if (!manifest.readBool(package, "macOS", true))
        return false;
    const int32_t minVersion = manifest.readInt(package, "MinVersion", 0);
    // Zero or a negative value means no bound, and an equal version passes: manager 1.2.7 accepts
    // 1002007 and rejects 1002008.
    if (minVersion > 0 && minVersion > ManagerVersionNumber)
        return false;
    const bool soundSet = manifest.readBool(package, "IsSoundSet", false);
    if (soundSet && options.InstallAIOnly)
        return false;
    // An offline package must serve every option, so packaging keeps the rest.
    if (packaging)
        return true;
    if (soundSet && options.UsePL3)
        return false;
    if (manifest.readBool(package, "VST32", false) && !options.InstallVST32)
        return false;
    if (manifest.readBool(package, "VST64", false) && !options.InstallVST64)
        return false;
    if (manifest.readString(package, "Target", "XXX") == "AAX" && !options.InstallAAX)
        return false;
    return true;
}

// The list is never empty, and its order matters: the caller applies the first item to the row's
// jobs.
std::vector<model::RowAction> SelectorItems(bool someInstalled, bool allCurrent,
                                            const ScanOptions& options, RowStatus& rowStatus) {
    using A = model::RowAction;
    const bool packaging = options.CreateOffline;
    std::vector<model::RowAction> items;
    if (someInstalled && allCurrent) {
        items.push_back(A::UpToDate);
        if (!packaging)
            items.push_back(A::Repair);
        if (!packaging && !options.OfflineMode)
            items.push_back(A::ReInstall);
        rowStatus = RowStatus::UpToDate;
    } else {
        // One package on record is enough for UPDATE, so a row with one current and one missing
        // package offers UPDATE, not INSTALL.
        items.push_back(someInstalled ? A::Update : A::Install);
        if (!packaging)
            items.push_back(A::Skip);
        rowStatus = someInstalled ? RowStatus::UpdateAvailable : RowStatus::NothingInstalled;
    }
    return items;
}

} // namespace

// An available product without a Manifest key gives an empty string, not nothing; only a product
// that gets no selector gives nothing.
std::optional<std::string> ManifestOf(const IniText& catalog, int i, const std::string& section,
                                      const ScanOptions& options) {
    if (catalog.readInt(section, "Environment", 0) == 2 || i < 0 || i >= ProductRowCount)
        return std::nullopt;
    if (catalog.readString(section, "Status", "Not available yet") != "OK")
        return std::nullopt;
    return CatalogValue(catalog, section, "Manifest", "", options.InstallBetas);
}

RowModel AddProductRow(const ScanContext& context, const IniText& catalog, int i,
                       const std::string& section, model::JobTable& Downloads, ScanState& state) {
    auto status = [&](const std::string& text) {
        if (context.status)
            context.status(text);
    };
    const ScanOptions& options = context.options;
    RowModel row;

    if (i >= 12 && state.cursor.column == 0)
        state.cursor = {1, 0};
    if (catalog.readInt(section, "Environment", 0) == 2)
        return row;
    // Tested after Environment, so a product not offered here is dropped without a left-out
    // message even beyond the last row.
    if (i < 0 || i >= ProductRowCount) {
        row.leftOut.push_back("Product " + base::Shortened(section) +
                              " left out: the product list holds " +
                              std::to_string(ProductRowCount) + " products.");
        return row;
    }

    row.hasRow = true;
    row.place = state.cursor;
    // The line is used up even when the product turns out to have no selector, since its status
    // text is shown there.
    ++state.cursor.line;
    // Names from the server are shown in rows, the log, prompts and on the
    // terminal: a broken or hostile catalog must not make them grow.
    row.name = base::Shortened(CatalogValue(catalog, section, "Name", "N/A", options.InstallBetas));
    row.newMarkerX = std::max(0, catalog.readInt(section, "New", 0));

    const std::string productStatus = catalog.readString(section, "Status", "Not available yet");
    if (productStatus != "OK") {
        row.statusText = base::Shortened(productStatus);
        return row;
    }
    row.hasSelector = true;

    const std::string manifestId = ManifestOf(catalog, i, section, options).value_or("");
    const IniText manifest(context.manifestText ? context.manifestText(manifestId) : "");
    const auto& sections = manifest.sections();

    bool someInstalled = false;
    // Holds for a manifest without applicable packages too; someInstalled is then false, so the
    // row still offers INSTALL.
    bool allCurrent = true;
    // The first section is the manifest's header, never a package.
    for (size_t p = 1; p < sections.size(); ++p) {
        const std::string& package = sections[p];
        const std::string shown = base::Shortened(package);
        status("Preparing " + shown);
        if (!PackageApplies(manifest, package, options))
            continue;
        // Goes on instead of stopping, so that each applicable package without a slot is named.
        if (state.jobCount < 0 || state.jobCount >= static_cast<int>(model::JobTable::SlotCount)) {
            row.leftOut.push_back("Package " + shown + " of product " + base::Shortened(section) +
                                  " left out: the job list holds " +
                                  std::to_string(model::JobTable::SlotCount) + " packages.");
            continue;
        }

        // The slot may hold values of an earlier scan, because Reset clears only a few fields; the
        // others must be assigned here.
        model::TbxDownload& job = Downloads[static_cast<size_t>(state.jobCount)];
        status("PREP-D2 " + shown);
        job.InUse = true;
        status("PREP-D2A " + shown);
        job.SoundsOnly = false;
        job.HandleRedirect = false;
        job.ProductIndex = i;
        job.ProductName = base::Shortened(manifest.readString(package, "Name", "Unknown"));
        job.dState = model::DState::dsPending;
        job.dName = package;
        job.dCompletion = 0;
        // Has to be set before BuildDownloadAddress, which reads it from the job.
        job.Target = manifest.readString(package, "Target", "MAIN");
        job.editionID = base::Cut(manifest.readString(package, "EditionID", ""));
        job.editionname = base::Cut(manifest.readString(package, "EditionName", ""));
        job.Version = manifest.readInt(package, "Version", 1);
        job.Size = manifest.readInt(package, "Size", 0);
        job.SHA256 = base::ToLower(manifest.readString(package, "SHA256", ""));
        job.EntrySums = base::ToLower(manifest.readString(package, "EntrySums", ""));

        const int64_t installed = context.installedVersion ? context.installedVersion(package) : -1;
        // Any difference counts, not just an older record: version 105 on record against 104 in
        // the manifest is marked to run.
        if (installed == job.Version) {
            job.iState = model::IState::isSkip;
            status("PREP-D2B " + shown);
            job.Installed = true;
            job.NoCache = false;
        } else {
            job.iState = model::IState::isRun;
            job.Installed = false;
            status("PREP-D2B " + shown);
            job.NoCache = true;
            state.InstallSize += job.Size;
            allCurrent = false;
        }

        status("PREP-D3 " + shown);
        if (installed != -1)
            someInstalled = true;
        status("PREP-D3B " + shown);

        // Offline, the run takes the package files from the offline package;
        // the address still fixes the cache file's kind (sound-only or not).
        const PackageLocation location =
            options.OfflineMode
                ? PackageLocation{manifest.readString(package, "Location", NoLocation), false}
                : ChoosePackageLocation(manifest, package, context.ServerMode,
                                        context.LocationStatus);
        BuildDownloadAddress(manifest, package, context.locations, location, context.address, job);
        // Offline nothing refills the list, so mirrors from the slot's previous use would
        // otherwise remain.
        job.OtherSources.clear();
        if (!options.OfflineMode)
            job.OtherSources =
                OtherPackageSources(manifest, package, context.locations, location, context.address,
                                    context.ServerMode, context.LocationStatus, job);

        // Saved before the row action below can change iState, so UPDATE can return to the result
        // of the version comparison.
        job.oiState = job.iState.load();
        job.oNoCache = job.NoCache;
        // Advances only for a filled slot, so skipped packages leave no gap at which a run would
        // stop early.
        ++state.jobCount;
    }

    status("Preparing " + base::Shortened(section));
    row.items = SelectorItems(someInstalled, allCurrent, options, row.Status);
    row.style =
        row.Status == RowStatus::UpToDate ? model::RowStyle::Done : model::RowStyle::Pending;
    // Without jobs in the row no style comes back, and the one derived from Status stays.
    if (auto style = Downloads.ApplyRowAction(i, row.items.front()))
        row.style = *style;
    return row;
}

} // namespace pelorin::server
