#include "engine/HttpClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <mutex>

namespace {

std::once_flag curlInit;

struct Transfer {
    std::string* body = nullptr;
    const HttpClient::BlockCallback* onBlock = nullptr;
    const HttpClient::CancelCheck* keepGoing = nullptr;
    CURL* curl = nullptr;
    std::int64_t received = 0;
};

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->body)
        t->body->append(data, n);
    t->received += static_cast<std::int64_t>(n);
    if (t->onBlock && *t->onBlock) {
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!(*t->onBlock)(length, t->received))
            return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return (t->keepGoing && *t->keepGoing && !(*t->keepGoing)()) ? 1 : 0;
}

// Adds the configured CA file to the store that already holds the system's
// CAs: CURLOPT_CAINFO would replace them instead.
CURLcode addExtraCa(CURL*, void* sslctx, void* user) {
    auto* file = static_cast<const std::string*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    return SSL_CTX_load_verify_locations(ctx, file->c_str(), nullptr) == 1
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

} // namespace

struct HttpClient::Impl {
    HttpClientSettings settings;
    CURL* curl = nullptr;
    bool follow = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    HttpResult perform(const std::string& url, Transfer& transfer, bool headOnly) {
        curl_easy_reset(curl);
        errorBuffer[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.userAgent.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.maxRedirects);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings.extraCaFile.empty()) {
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &settings.extraCaFile);
        }
        curl_easy_setopt(curl, CURLOPT_NOBODY, headOnly ? 1L : 0L);
        transfer.curl = curl;
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

        HttpResult result;
        CURLcode code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        if (code == CURLE_OK) {
            result.ok = true;
        } else if (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK) {
            result.error = "Operation aborted";
        } else {
            result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        }
        return result;
    }
};

HttpClient::HttpClient(HttpClientSettings settings) : impl_(std::make_unique<Impl>()) {
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->settings = std::move(settings);
    impl_->curl = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (impl_->curl)
        curl_easy_cleanup(impl_->curl);
}

void HttpClient::setFollowRedirects(bool follow) {
    impl_->follow = follow;
}
bool HttpClient::followRedirects() const {
    return impl_->follow;
}

HttpResult HttpClient::get(const std::string& url, std::string& body, const BlockCallback& onBlock,
                           const CancelCheck& keepGoing) {
    Transfer t;
    t.body = &body;
    t.onBlock = &onBlock;
    t.keepGoing = &keepGoing;
    return impl_->perform(url, t, false);
}

HttpResult HttpClient::head(const std::string& url) {
    Transfer t;
    return impl_->perform(url, t, true);
}
