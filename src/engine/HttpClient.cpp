/*
 * Sends GET and HEAD requests through one curl transfer kept behind a private implementation. Both
 * take the same path: prepare the handle, perform it, and let the transfer turn curl's code into a
 * result.
 */
#include "engine/HttpClient.h"

#include "engine/CurlTransfer.h"

bool NamesCaBundle(const char* path) {
    return path != nullptr && *path != '\0';
}

struct HttpClient::Impl {
    explicit Impl(HttpClientSettings s) : settings(std::move(s)), transfer(settings) {}

    HttpResult perform(const GetRequest& request, bool headOnly) {
        HttpResult failure;
        // When preparation fails, the result it was given is returned and curl is not run.
        if (!transfer.prepare(request, headOnly, follow, failure))
            return failure;
        return transfer.finish(curl_easy_perform(transfer.handle()));
    }

    // Declared ahead of transfer: members are initialised in this order, and transfer is built
    // from settings.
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
