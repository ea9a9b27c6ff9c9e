#pragma once

#include "model/Fwd.h"

#include <array>
#include <string>
#include <vector>

namespace pelorin::server {

class IniText;

// Where a package file is fetched from: a location text (code character, one
// ignored separator, then a path or, for code "3", a download identifier) and
// whether it is an alternate location on mirror 1 or 2, which names the whole
// file and so takes no extension.
struct PackageLocation {
    std::string location;
    bool alternate = false;
};

// Location text that a manifest gives for "no location".
inline constexpr const char* NoLocation = "YYY";

// Chooses the package's location by the server mode and the mirror states
// (index 1 and 2 are consulted): mode 1 prefers Location1 on a mirror 1 that
// is up, then Location2 on a mirror 2 that is up; mode 2 the other way round;
// any other mode, or no alternate found, keeps the primary Location.
[[nodiscard]] PackageLocation ChoosePackageLocation(const IniText& manifest,
                                                    const std::string& section, int serverMode,
                                                    const std::array<bool, 3>& locationStatus);

// What an address needs besides the manifest: the server command ingredients
// for command 13 and the mirror host words (lower case).
struct AddressContext {
    std::string baseUrl;
    std::string eid;
    std::array<std::string, 3> hostWords;
};

// Fills job.URL, job.SoundsOnly and job.HandleRedirect for the package section
// of the manifest. job.Target must already hold the package's Target. The
// locations text maps location codes to base URLs (section "Locations"); an
// unknown code gives the base "XXX", which the run then fails to download.
void BuildDownloadAddress(const IniText& manifest, const std::string& section,
                          const IniText& locations, const PackageLocation& location,
                          const AddressContext& context, model::TbxDownload& job);

// The other addresses of the package file beside the chosen location, for a
// job whose URL and SHA256 are set: with server mode 1 or 2, each of
// Location (mirror 0), Location1 and Location2 whose mirror is up, addressed
// as BuildDownloadAddress would. Any other mode, or no SHA256: none, the
// chosen location stays the only one.
[[nodiscard]] std::vector<model::PackageSource>
OtherPackageSources(const IniText& manifest, const std::string& section, const IniText& locations,
                    const PackageLocation& chosen, const AddressContext& context, int serverMode,
                    const std::array<bool, 3>& locationStatus, const model::TbxDownload& job);

} // namespace pelorin::server
