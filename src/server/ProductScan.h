#pragma once

#include "model/JobTable.h"
#include "server/IniText.h"
#include "server/PackageLocation.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::server {

// Number of product rows: catalog index 0..20.
inline constexpr int ProductRowCount = 21;

// Where a row stands: rows are listed in two columns, the second starting
// with catalog index 12 (the window turns column and line into pixels).
struct RowPlace {
    int column = 0;
    int line = 0;
};

// The row state of the design's TbxProduct.Status.
enum class RowStatus {
    NoSelector = 0,       // not installable, or the rows were removed
    NothingInstalled = 1, // INSTALL
    UpdateAvailable = 2,  // UPDATE
    UpToDate = 3,         // UP-TO-DATE
};

// Options that decide which packages of a manifest apply.
struct ScanOptions {
    bool InstallAIOnly = false;
    bool UsePL3 = false;
    bool InstallVST32 = false;
    bool InstallVST64 = false;
    bool InstallAAX = false;
    bool CreateOffline = false; // packaging mode
    bool OfflineMode = false;
    bool InstallBetas = false;
};

// Everything a scan reads besides the catalog; fixed for one Connect.
struct ScanContext {
    ScanOptions options;
    int ServerMode = 0;
    std::array<bool, 3> LocationStatus{};
    IniText locations;
    AddressContext address;
    // Manifest text for a manifest identifier: fetched with command 11 online
    // (and saved in packaging mode), read from the offline package otherwise.
    std::function<std::string(const std::string& manifestId)> manifestText;
    // Installed version of a package on record, -1 when there is none.
    std::function<int64_t(const std::string& packageName)> installedVersion;
    // Status line texts while packages are prepared; may be empty.
    std::function<void(const std::string& text)> status;
};

// What carries over from one product to the next within one Connect.
struct ScanState {
    RowPlace cursor;         // where the next row goes
    int jobCount = 0;        // next free slot of the job table
    int64_t InstallSize = 0; // kilobytes of the packages whose version differs
};

// The decisions for one product row; the window draws it.
struct RowModel {
    bool hasRow = false; // false: no row at all (not offered, or left out)
    RowPlace place;
    std::string name;
    int newMarkerX = 0; // 0: no "NEW!" marker
    bool hasSelector = false;
    std::string statusText;              // shown instead of a selector when !hasSelector
    std::vector<model::RowAction> items; // selector items; the first one is selected and applied
    RowStatus Status = RowStatus::NoSelector;
    model::RowStyle style = model::RowStyle::Neutral;
    // Products or packages that found no room in the row or job table; the
    // caller logs them and tells the user.
    std::vector<std::string> leftOut;
    // The row's packages with their versions and sizes, plain text; the
    // caller fills it once the row's jobs are there.
    std::string toolTip;
};

// The manifest identifier the row of catalog index i asks for, or nothing
// when the product gets no selector (not offered here, beyond the rows, or
// not available): what Connect fetches ahead of the scan.
[[nodiscard]] std::optional<std::string>
ManifestOf(const IniText& catalog, int i, const std::string& section, const ScanOptions& options);

// Builds the row of catalog index i (section name section) and fills one job
// per applicable package into Downloads from state.jobCount on, marked to run
// when its version differs from the one on record. The first selector item is
// already applied to the row's jobs.
//
// Slots beyond the tables are never written: a product at index 21 or later,
// or a package when all 201 job slots are taken, is left out and named in
// RowModel::leftOut. Left-out packages count neither for the row's proposal
// nor for InstallSize, as nothing would install them.
[[nodiscard]] RowModel AddProductRow(const ScanContext& context, const IniText& catalog, int i,
                                     const std::string& section, model::JobTable& Downloads,
                                     ScanState& state);

} // namespace pelorin::server
