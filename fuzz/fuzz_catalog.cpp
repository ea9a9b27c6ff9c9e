// The account server's three INI texts and what the scan makes of them: the
// locations text, the catalog with its platform and beta lookups, every
// product's manifest, the package filters, the proposals, the download
// addresses and the row actions the selectors then offer.
//
// Input: locations text, NUL, catalog, NUL, manifest (the answer for every
// manifest identifier); the first byte sets the scan options.

#include "FuzzFail.h"
#include "model/JobTable.h"
#include "model/RowActions.h"
#include "model/TbxDownload.h"
#include "server/CatalogValue.h"
#include "server/IniText.h"
#include "server/PackageLocation.h"
#include "server/ProductScan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace pelorin::model;
using namespace pelorin::server;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    FuzzFail("fuzz_catalog", what);
}

std::string_view NextPart(std::string_view& rest) {
    const std::size_t cut = rest.find('\0');
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    return part;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const unsigned flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const IniText locations(NextPart(rest));
    const IniText catalog(NextPart(rest));
    const std::string manifest(NextPart(rest));

    ScanContext context;
    context.options.InstallAIOnly = flags & 1;
    context.options.UsePL3 = flags & 2;
    context.options.InstallVST32 = flags & 4;
    context.options.InstallVST64 = flags & 8;
    context.options.InstallAAX = flags & 16;
    context.options.CreateOffline = flags & 32;
    context.options.InstallBetas = flags & 64;
    context.ServerMode = locations.readInt("Priority", "Mode", 0);
    context.LocationStatus = {true, (flags & 128) != 0, (flags & 128) == 0};
    context.locations = locations;
    context.address = {"https://acct.example.com/", "ABCDkey", {"mirrorhost", "", ""}};
    context.manifestText = [&](const std::string&) { return manifest; };
    context.installedVersion = [](const std::string& package) -> std::int64_t {
        return package.size() % 3 == 0 ? -1 : static_cast<std::int64_t>(package.size());
    };

    JobTable jobs;
    ScanState state;
    const auto& sections = catalog.sections();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const RowModel row =
            AddProductRow(context, catalog, static_cast<int>(i), sections[i], jobs, state);
        (void)CatalogValue(catalog, sections[i], "Name", "N/A", context.options.InstallBetas);
        if (row.hasRow && i >= static_cast<std::size_t>(ProductRowCount))
            Fail("a row beyond the product rows");
        if (state.jobCount < 0 || state.jobCount > static_cast<int>(JobTable::SlotCount))
            Fail("the job count left the job table");
        if (!row.hasRow)
            continue;
        for (const BulkAction action :
             {BulkAction::SkipAll, BulkAction::RepairAll, BulkAction::ReinstallAll}) {
            const auto pick = BulkPick(row.items, action);
            if (pick && *pick >= row.items.size())
                Fail("a bulk pick beyond the selector's items");
        }
        for (const RowAction item : row.items)
            (void)jobs.ApplyRowAction(static_cast<std::int32_t>(i), item);
    }
    (void)jobs.ActualInstallSize();
    (void)jobs.HasRunnableJob();
    (void)jobs.CountPending();

    // Every package section of the manifest on its own, as the scan reads it.
    const IniText packages(manifest);
    for (const std::string& section : packages.sections()) {
        const PackageLocation location =
            ChoosePackageLocation(packages, section, context.ServerMode, context.LocationStatus);
        TbxDownload job;
        job.Target = packages.readString(section, "Target", "MAIN");
        BuildDownloadAddress(packages, section, locations, location, context.address, job);
    }
    return 0;
}
