/*
 * Turns a package's location texts into download addresses. ChoosePackageLocation picks one
 * location by server mode and mirror state, BuildDownloadAddress writes the address and its flags
 * into the job, and OtherPackageSources repeats the building on copies of that job to collect the
 * remaining addresses. The last step compares with the job's URL and needs its SHA256, so it must
 * come after the other two.
 */
#include "server/PackageLocation.h"

#include "base/TextUtil.h"
#include "model/TbxDownload.h"
#include "server/IniText.h"
#include "server/ServerRequests.h"

#include <algorithm>

namespace pelorin::server {

PackageLocation ChoosePackageLocation(const IniText& manifest, const std::string& section,
                                      int serverMode, const std::array<bool, 3>& locationStatus) {
    PackageLocation chosen{manifest.readString(section, "Location", NoLocation), false};
    if (serverMode != 1 && serverMode != 2)
        return chosen;

    const int first = serverMode;
    const int second = serverMode == 1 ? 2 : 1;
    auto alternateOn = [&](int mirror) {
        return manifest.readString(section, "Location" + std::to_string(mirror), NoLocation);
    };
    std::string alternate = NoLocation;
    if (locationStatus[first])
        alternate = alternateOn(first);
    // The second mirror is also tried when the first is up but the manifest names no location on
    // it. In mode 1 with both mirrors up and no Location1, Location2 is taken.
    if (alternate == NoLocation && locationStatus[second])
        alternate = alternateOn(second);
    if (alternate != NoLocation)
        chosen = {alternate, true};
    return chosen;
}

void BuildDownloadAddress(const IniText& manifest, const std::string& section,
                          const IniText& locations, const PackageLocation& location,
                          const AddressContext& context, model::TbxDownload& job) {
    job.SoundsOnly = false;
    job.HandleRedirect = false;

    std::string suffix;
    // For these targets the manifest's version becomes part of the file name: Version 120 gives
    // "_120", and a missing one gives "_XXX".
    if (job.Target == "WINVST64" || job.Target == "WINVST32" || job.Target == "MACAPP")
        suffix = "_" + manifest.readString("General", "Version", "XXX");
    if (manifest.readBool(section, "NoSuffixing", false))
        suffix.clear();

    // A location "1/abc/def" gives code "1" and rest "abc/def"; the second character is dropped
    // whatever it is. Texts of one or two characters leave rest empty, and the size test keeps
    // substr from throwing.
    const std::string code = location.location.substr(0, 1);
    const std::string rest = location.location.size() > 2 ? location.location.substr(2) : "";
    const std::string base = locations.readString("Locations", code, "XXX");
    auto extension = [&](const char* ext) { return location.alternate ? "" : ext; };

    // Tested before the code, so a package with Convert 1 gets a plain file address even when its
    // code is "3".
    if (manifest.readInt(section, "Convert", 0) == 1) {
        job.URL = base + rest + suffix + extension(".bxp3");
        job.SoundsOnly = true;
        job.HandleRedirect = true;
    } else if (code == "3") {
        // The suffix belongs to the download identifier, so both are one value.
        job.URL = ServerCommandUrl(
            context.baseUrl, context.eid, ServerCom::PackageDownload,
            {{"PID", manifest.readString(section, "PID", "XXX")}, {"DID", rest + suffix}});
        job.HandleRedirect = true;
    } else {
        job.URL = base + rest + suffix + extension(".bxp4");
    }

    // Files on the mirrors are always fetched with redirects followed. An empty
    // host word would match every address, so it names no mirror.
    const std::string lowered = base::ToLower(job.URL);
    // A match can only switch redirect handling on; what the branches above have set is never
    // taken back.
    for (const auto& word : context.hostWords)
        if (!word.empty() && lowered.find(base::ToLower(word)) != std::string::npos)
            job.HandleRedirect = true;
}

std::vector<model::PackageSource>
OtherPackageSources(const IniText& manifest, const std::string& section, const IniText& locations,
                    const PackageLocation& chosen, const AddressContext& context, int serverMode,
                    const std::array<bool, 3>& locationStatus, const model::TbxDownload& job) {
    std::vector<model::PackageSource> others;
    if ((serverMode != 1 && serverMode != 2) || job.SHA256.empty())
        return others;
    // Here the primary Location counts only while mirror 0 is up, whereas ChoosePackageLocation
    // falls back to it without asking.
    for (int mirror = 0; mirror < 3; ++mirror) {
        const std::string key = mirror == 0 ? "Location" : "Location" + std::to_string(mirror);
        const PackageLocation where{manifest.readString(section, key, NoLocation), mirror != 0};
        // Both fields must agree to be the chosen location: the same text as primary and as
        // alternate gives different file names, because only the primary takes an extension.
        if (where.location == NoLocation || !locationStatus[mirror] ||
            (where.location == chosen.location && where.alternate == chosen.alternate))
            continue;
        // Working on a copy keeps the job's URL and flags intact, while Target comes along and
        // leads to the same suffix.
        model::TbxDownload copy = job;
        BuildDownloadAddress(manifest, section, locations, where, context, copy);
        // A location code the locations text does not list gives no address.
        if (!base::StartsWith(base::ToLower(copy.URL), "https://") &&
            !base::StartsWith(base::ToLower(copy.URL), "http://"))
            continue;
        // Different location texts can lead to one address, so duplicates are found by the
        // finished URL, against the job itself and the sources gathered so far.
        const bool known = copy.URL == job.URL || std::any_of(others.begin(), others.end(),
                                                              [&](const model::PackageSource& s) {
                                                                  return s.URL == copy.URL;
                                                              });
        if (!known)
            others.push_back({copy.URL, copy.HandleRedirect});
    }
    return others;
}

} // namespace pelorin::server
