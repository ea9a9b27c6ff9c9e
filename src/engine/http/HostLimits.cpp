/*
 * Counts the requests in flight under each host key and lets another start while the count is
 * below the limit; each started() needs one ended() with the same key.
 */
#include "engine/http/HostLimits.h"

#include <curl/curl.h>

#include <memory>

namespace pelorin::engine {

namespace {

// A part of url that libcurl read, or empty.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string out = text;
    curl_free(text);
    return out;
}

} // namespace

std::string HostLimits::HostOf(const std::string& url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return url;
    const std::string host = UrlPart(parsed.get(), CURLUPART_HOST);
    if (host.empty())
        return url;
    // Filling in the default port gives an https URL with no port and one with :443 the same key,
    // so they share one count.
    return UrlPart(parsed.get(), CURLUPART_SCHEME) + "://" + host + ":" +
           UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

bool HostLimits::mayStart(const std::string& host, std::size_t perHost) const {
    if (multiplexing_.count(host) > 0)
        return true;
    const auto it = active_.find(host);
    return it == active_.end() || it->second < perHost;
}

void HostLimits::started(const std::string& host) {
    ++active_[host];
}

void HostLimits::ended(const std::string& host, bool multiplexed) {
    // A later false does not undo this: the host stays exempt from perHost.
    if (multiplexed)
        multiplexing_.insert(host);
    const auto it = active_.find(host);
    // Skipping an unknown host keeps the unsigned count from wrapping below zero.
    if (it != active_.end() && --it->second == 0)
        active_.erase(it);
}

} // namespace pelorin::engine
