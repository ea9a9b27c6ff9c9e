/*
 * Runs one HTTPS request at a time and blocks until it ends. get() and head() both go through
 * Impl::perform(), which prepares the single CurlTransfer, lets libcurl run it and turns the
 * resulting code into an HttpResult.
 */
#include "engine/http/HttpClient.h"

#include "base/TextUtil.h"
#include "engine/http/CurlTransfer.h"

#include <string_view>

namespace pelorin::engine {

bool NamesCaBundle(const char* path) {
    return path != nullptr && *path != '\0';
}

std::string ToHttps(std::string url) {
    constexpr std::string_view plain = "http://";
    constexpr std::string_view secure = "https://";
    const std::string lower = base::ToLower(url);
    std::string out;
    out.reserve(url.size());
    size_t from = 0;
    for (size_t at = lower.find(plain); at != std::string::npos; at = lower.find(plain, from)) {
        out.append(url, from, at - from);
        out += secure;
        from = at + plain.size();
    }
    // A match moves from to at least 7, so 0 means there was none.
    if (from == 0)
        return url;
    out.append(url, from, std::string::npos);
    return out;
}

struct HttpClient::Impl {
    explicit Impl(HttpClientSettings s) : settings(std::move(s)), transfer(settings) {}

    HttpResult perform(const GetRequest& request, bool headOnly) {
        if (base::Status prepared = transfer.prepare(request, headOnly, follow); !prepared.ok())
            return prepared.failure();
        return transfer.finish(curl_easy_perform(transfer.handle()));
    }

    // Declared before transfer, which keeps a reference to it.
    HttpClientSettings settings;
    // One handle for every request, so its connections are reused.
    CurlTransfer transfer;
    bool follow = false;
};

HttpClient::HttpClient(HttpClientSettings settings)
    : impl_(std::make_unique<Impl>(std::move(settings))) {}

HttpClient::~HttpClient() = default;

void HttpClient::setFollowRedirects(bool follow) {
    impl_->follow = follow;
}
bool HttpClient::followRedirects() const {
    return impl_->follow;
}

HttpResult HttpClient::get(const GetRequest& request) {
    return impl_->perform(request, false);
}

HttpResult HttpClient::head(const std::string& url) {
    GetRequest request;
    request.url = url;
    return impl_->perform(request, true);
}

} // namespace pelorin::engine
