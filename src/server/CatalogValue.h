#pragma once

#include "base/Version.h"

#include <cstdint>
#include <string>

namespace pelorin::server {

class IniText;

// This manager's version as one number (1.2.7 is 1002007): the bound of a package's MinVersion
// and part of the version-specific beta keys of the catalog.
inline constexpr int32_t ManagerVersionNumber = base::ProjectVersionMajor * 1000000 +
                                                base::ProjectVersionMinor * 1000 +
                                                base::ProjectVersionPatch;

// Reads a catalog value. The sections "PL4" and "PL4F" (exact spelling) serve
// several platforms, so for them the key is read as "mac" + key, and with
// beta installation on the beta keys override it: "macBeta" + key when
// "macBetaManifest" is present, then "macBeta1002007" + key when
// "macBeta1002007Manifest" is present. "Present" means it reads as something
// other than "XXX". Every read uses def for a missing key.
[[nodiscard]] std::string CatalogValue(const IniText& catalog, const std::string& section,
                                       const std::string& key, const std::string& def,
                                       bool installBetas);

} // namespace pelorin::server
