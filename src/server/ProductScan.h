#pragma once

#include "server/IniText.h"
#include "server/PackageLocation.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class JobTable;

// Number of product rows: catalog index 0..20.
inline constexpr int ProductRowCount = 21;

// Row geometry in pixels, origin at the window's top left.
inline constexpr int RowWidth = 320;
inline constexpr int RowHeight = 25;
inline constexpr int RowGap = 5;
inline constexpr int RowSelectorX = 190;

// Where the next row goes. The caller starts one per Connect and keeps it
// across the products of the catalog.
struct RowCursor {
    int x = 10;
    int y = 138;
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
    RowCursor cursor;
    int jobCount = 0;        // next free slot of the job table
    int64_t InstallSize = 0; // kilobytes of the packages whose version differs
};

// The decisions for one product row; the window draws it.
struct RowModel {
    bool hasRow = false; // false: no row at all (not offered, or left out)
    int x = 0;
    int y = 0;
    std::string name;
    int newMarkerX = 0; // 0: no "NEW!" marker
    bool hasSelector = false;
    std::string statusText;         // shown instead of a selector when !hasSelector
    std::vector<std::string> items; // selector items; the first one is selected and applied
    int Status = 0;                 // 0 no selector, 1 nothing installed, 2 update, 3 up to date
    int style = 0;                  // 0 neutral, 1 done, 2 pending
    // Products or packages that found no room in the row or job table; the
    // caller logs them and tells the user.
    std::vector<std::string> leftOut;
};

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
                                     const std::string& section, JobTable& Downloads,
                                     ScanState& state);
