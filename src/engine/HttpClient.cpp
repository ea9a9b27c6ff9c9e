#include "engine/HttpClient.h"

#include "base/TextUtil.h"
#include "engine/ResponseHeaders.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cctype>
#include <mutex>

namespace {

std::once_flag curlInit;

struct Transfer {
    const HttpClient::GetRequest* request = nullptr; // none for HEAD
    CURL* curl = nullptr;
    std::int64_t received = 0;
    bool tooLarge = false;
    bool bodyStarted = false;
    std::int64_t contentLength = -1; // the final response's, once its body starts
    ResponseHeaders headers;
};

// Failures that say nothing about the address or the file, only about the
// line or the server's load at that moment. A TLS handshake broken off by a
// reset lands in CURLE_SSL_CONNECT_ERROR; certificate failures have codes of
// their own and stay final.
bool IsTransient(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: // also the low-speed limit: a stall
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// Failures before any server answered: the line, the name service, the TLS
// handshake or a time-out. Everything else (a refused scheme, a cap, a
// callback's stop) happened with a server that did answer.
bool IsConnectionFailure(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return true;
    default:
        return false;
    }
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->headers.addLine(std::string_view(data, n));
    return n;
}

bool announceResponse(Transfer& t) {
    t.bodyStarted = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.contentLength = length;
    const HttpClient::GetRequest& r = *t.request;
    if (!r.onResponse)
        return true;
    ResponseStart start;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &start.status);
    start.contentLength = t.contentLength;
    start.rangeFirst = t.headers.rangeFirst();
    return r.onResponse(start);
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->request)
        return n;
    const HttpClient::GetRequest& r = *t->request;
    if (!t->bodyStarted && !announceResponse(*t))
        return CURL_WRITEFUNC_ERROR;
    const auto blockBytes = static_cast<std::int64_t>(n);
    // Checked before the block is handed on: a capped body never holds more
    // than the cap, however large the answer is.
    if (r.maxBodyBytes >= 0 && t->received + blockBytes > r.maxBodyBytes) {
        t->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (r.sink && !r.sink(std::string_view(data, n)))
        return CURL_WRITEFUNC_ERROR;
    t->received += blockBytes;
    if (r.onBlock && !r.onBlock(t->contentLength, t->received))
        return CURL_WRITEFUNC_ERROR;
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const bool stop = t->request && t->request->keepGoing && !t->request->keepGoing();
    return stop ? 1 : 0;
}

// Adds the configured CA file to the store that already holds the system's
// CAs: CURLOPT_CAINFO would replace them instead. libcurl reuses that store
// for later connections, so the CA is added again each time; OpenSSL keeps
// one copy.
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
    // libcurl has a CA bundle file of its own (besides a CA folder).
    bool hasCaBundle = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Every address and every redirect target must be https: a redirect to
    // http:// would send the account's requests in clear text, and file://
    // or other schemes would let a server's answer read local files or reach
    // other services. Without the restriction there is no transfer at all.
    bool restrictToHttps() {
        return curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "https") == CURLE_OK;
    }

    HttpResult perform(const std::string& url, Transfer& transfer, bool headOnly) {
        HttpResult result;
        if (!curl) {
            result.error = "The HTTP client could not be created";
            return result;
        }
        curl_easy_reset(curl);
        errorBuffer[0] = '\0';
        if (!restrictToHttps()) {
            result.error = "This libcurl cannot be limited to https";
            return result;
        }
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.userAgent.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.maxRedirects);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings.connectTimeout.count()));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(settings.lowSpeedTime.count()));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // libcurl keeps the parsed system CAs for later connections only when
        // they come from the bundle file alone; with the CA folder as well it
        // parses the whole bundle again for every new connection, some 100 ms
        // each on a busy machine, paid for every mirror of a Connect. Where
        // libcurl has a bundle, the folder is made from the same system CA
        // store.
        if (hasCaBundle)
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        if (!settings.extraCaFile.empty()) {
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &settings.extraCaFile);
        }
        curl_easy_setopt(curl, CURLOPT_NOBODY, headOnly ? 1L : 0L);
        // A declared Content-Length over the cap is refused before the body
        // (0 would mean "no limit" to libcurl; the write callback covers it).
        if (transfer.request && transfer.request->maxBodyBytes > 0)
            curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(transfer.request->maxBodyBytes));
        // Only a plain "Range: bytes=N-": CURLOPT_RESUME_FROM would turn a
        // server's 200 with the whole body into an error, and that answer is
        // as good as any, the caller just starts the file again.
        std::string range;
        if (transfer.request && transfer.request->rangeFrom > 0) {
            range = std::to_string(transfer.request->rangeFrom) + "-";
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        }
        transfer.curl = curl;
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

        const CURLcode code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        result.received = transfer.received;
        if (code == CURLE_OK) {
            result.outcome = HttpOutcome::Completed;
        } else if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            result.outcome = HttpOutcome::TooLarge;
            result.error = "Response too large: more than " +
                           std::to_string(transfer.request->maxBodyBytes) + " bytes";
        } else if (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK) {
            result.outcome = HttpOutcome::Aborted;
            result.error = "Operation aborted";
        } else {
            result.outcome = HttpOutcome::Failed;
            result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
            result.transient = IsTransient(code);
            result.connectionFailed = IsConnectionFailure(code);
        }
        return result;
    }
};

bool NamesCaBundle(const char* path) {
    return path != nullptr && *path != '\0';
}

HttpClient::HttpClient(HttpClientSettings settings) : impl_(std::make_unique<Impl>()) {
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->settings = std::move(settings);
    impl_->curl = curl_easy_init();
    if (impl_->curl) {
        char* bundle = nullptr;
        impl_->hasCaBundle = curl_easy_getinfo(impl_->curl, CURLINFO_CAINFO, &bundle) == CURLE_OK &&
                             NamesCaBundle(bundle);
    }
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

HttpResult HttpClient::get(const GetRequest& request) {
    Transfer t;
    t.request = &request;
    return impl_->perform(request.url, t, false);
}

HttpResult HttpClient::head(const std::string& url) {
    Transfer t;
    return impl_->perform(url, t, true);
}
