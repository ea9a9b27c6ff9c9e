/*
 * Decides whether CAs are read from libcurl's built-in folder or from its bundle file. The folder
 * is chosen only when at least one file name in it has the hashed form; otherwise the folder stays
 * empty.
 */
#include "engine/http/SystemCas.h"

#include "engine/http/CurlTransfer.h"
#include "engine/http/HttpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pelorin::engine {

namespace {

// "1a2b3c4d.0": eight hex digits, a dot, a number (more than one CA of a
// subject hash count up).
bool IsHashName(std::string_view name) {
    const auto dot = name.find('.');
    // For "1a2b3c4d.0" the dot is at 8 and the size is 10. Size 9 means nothing follows the dot.
    if (dot != 8 || name.size() == 9)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Index 8 is the dot already found. The cast above matters because isxdigit and isdigit
        // are undefined for negative values.
        if (i < 8 ? !std::isxdigit(c) : i > 8 && !std::isdigit(c))
            return false;
    }
    return true;
}

bool HoldsHashedNames(const std::string& folder) {
    std::error_code ec;
    // The error_code forms do not throw for a missing or unreadable folder: the loop ends and the
    // folder counts as unhashed.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (IsHashName(it->path().filename().string()))
            return true;
    }
    return false;
}

} // namespace

SystemCas ChooseSystemCas(const char* bundle, const char* folder) {
    SystemCas cas;
    cas.hasBundle = NamesCaBundle(bundle);
    if (folder != nullptr && *folder != '\0' && HoldsHashedNames(folder))
        cas.folder = folder;
    return cas;
}

const SystemCas& BuiltInSystemCas() {
    static const SystemCas cas = [] {
        InitCurlOnce();
        CURL* curl = curl_easy_init();
        char* bundle = nullptr;
        char* folder = nullptr;
        if (curl) {
            if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle) != CURLE_OK)
                bundle = nullptr;
            if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder) != CURLE_OK)
                folder = nullptr;
        }
        // Chosen while the handle that gave the paths is still alive; the folder is copied into
        // the result's own string.
        SystemCas chosen = ChooseSystemCas(bundle, folder);
        if (curl)
            curl_easy_cleanup(curl);
        return chosen;
    }();
    return cas;
}

} // namespace pelorin::engine
