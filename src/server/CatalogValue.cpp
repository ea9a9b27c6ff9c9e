/*
 * Resolves one catalog key through up to three layers, the later read replacing the earlier, and
 * leaves sections outside the two shared ones to a plain lookup.
 */
#include "server/CatalogValue.h"

#include "server/IniText.h"

namespace pelorin::server {

std::string CatalogValue(const IniText& catalog, const std::string& section, const std::string& key,
                         const std::string& def, bool installBetas) {
    if (section != "PL4" && section != "PL4F")
        return catalog.readString(section, key, def);

    std::string value = catalog.readString(section, "mac" + key, def);
    if (!installBetas)
        return value;
    auto present = [&](const std::string& k) {
        return catalog.readString(section, k, "XXX") != "XXX";
    };
    // An override falls back to def, not to the value read before it: with macBetaManifest present
    // and macBetaName missing, Name gives def even when macName exists.
    if (present("macBetaManifest"))
        value = catalog.readString(section, "macBeta" + key, def);
    // The keys for this manager's own version are read last, so they win.
    const std::string versioned = "macBeta" + std::to_string(ManagerVersionNumber);
    if (present(versioned + "Manifest"))
        value = catalog.readString(section, versioned + key, def);
    return value;
}

} // namespace pelorin::server
