#pragma once

// Test harness of the product scan, shared by the scan and row tests.

#include "model/JobTable.h"
#include "server/ProductScan.h"

#include <map>
#include <string>
#include <vector>

namespace scantest {

using Items = std::vector<std::string>;
using Actions = std::vector<pelorin::model::RowAction>; // a selector's items

// The scan with its boundaries faked: manifests by identifier, the installed
// versions on record, and the status line.
class Scan final {
  public:
    Scan() {
        context.ServerMode = 1;
        context.LocationStatus = {true, true, true};
        context.locations = pelorin::server::IniText("[Locations]\n1=https://cdn.example.com/\n"
                                                     "2=https://files.mirrorhost.net/\n");
        context.address = {"https://acct.example.com/", "ABCDkey", {"mirrorhost", "", ""}};
        context.manifestText = [this](const std::string& id) {
            fetched.push_back(id);
            auto it = manifests.find(id);
            return it == manifests.end() ? std::string() : it->second;
        };
        context.installedVersion = [this](const std::string& package) -> int64_t {
            auto it = installed.find(package);
            return it == installed.end() ? -1 : it->second;
        };
        context.status = [this](const std::string& text) { statuses.push_back(text); };
    }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    pelorin::server::RowModel add(const pelorin::server::IniText& catalog, int i,
                                  const std::string& section) {
        return pelorin::server::AddProductRow(context, catalog, i, section, jobs, state);
    }
    // One product "P" at index 0 whose manifest "m" has the given text.
    pelorin::server::RowModel addOne(const std::string& manifest) {
        manifests["m"] = manifest;
        return add(pelorin::server::IniText("[P]\nName=Product\nStatus=OK\nManifest=m\n"), 0, "P");
    }
    int jobsInUse() const {
        int n = 0;
        for (size_t s = 0; s < pelorin::model::JobTable::SlotCount; ++s)
            n += jobs[s].InUse ? 1 : 0;
        return n;
    }

    pelorin::server::ScanContext context;
    pelorin::model::JobTable jobs;
    pelorin::server::ScanState state;
    std::map<std::string, std::string> manifests;
    std::map<std::string, int64_t> installed;
    std::vector<std::string> statuses;
    std::vector<std::string> fetched;
};

// Package A (version 4, 100 kB) and B (version 2, 30 kB).
inline const char* const TwoPackages = "[General]\nVersion=5\n"
                                       "[A]\nVersion=4\nSize=100\nLocation=1:a\n"
                                       "[B]\nVersion=2\nSize=30\nLocation=1:b\n";

// A manifest of count packages named stem + number, 1 kB each.
inline std::string ManyPackages(const std::string& stem, int count) {
    std::string text = "[General]\nVersion=1\n";
    for (int n = 0; n < count; ++n)
        text += "[" + stem + std::to_string(n) + "]\nSize=1\nLocation=1:x\n";
    return text;
}

} // namespace scantest
