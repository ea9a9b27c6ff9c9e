#include "engine/http/CurlTransfer.h"

#include "engine/http/RateLimiter.h"
#include "engine/http/CurlShare.h"

#include <openssl/ssl.h>

#include <mutex>

namespace pelorin::engine {

namespace {

std::once_flag curlInit;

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

base::ConnectionFault FaultOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return base::ConnectionFault::Refused;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return base::ConnectionFault::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
        return base::ConnectionFault::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return base::ConnectionFault::Tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return base::ConnectionFault::Reset;
    default:
        return base::ConnectionFault::None;
    }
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

void InitCurlOnce() {
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::CurlTransfer(const HttpClientSettings& settings)
    : settings_(settings), share_(settings.share),
      systemCas_(settings.systemCas ? *settings.systemCas : BuiltInSystemCas()) {
    InitCurlOnce();
    curl_ = curl_easy_init();
}

CurlTransfer::~CurlTransfer() {
    if (curl_)
        curl_easy_cleanup(curl_);
}

base::Status CurlTransfer::prepare(const HttpClient::GetRequest& request, bool headOnly,
                                   bool followRedirects) {
    if (!curl_)
        return base::Status::Fail(base::ErrorCode::Transport,
                                  "The HTTP client could not be created");
    curl_easy_reset(curl_);
    errorBuffer_[0] = '\0';
    request_ = headOnly ? nullptr : &request;
    received_ = 0;
    tooLarge_ = false;
    bodyStarted_ = false;
    contentLength_ = -1;
    headers_ = ResponseHeaders();

    // Every address and every redirect target must be https: a redirect to
    // http:// would send the account's requests in clear text, and file://
    // or other schemes would let a server's answer read local files or reach
    // other services. Without the restriction there is no transfer at all.
    const bool httpsOnly =
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_DEFAULT_PROTOCOL, "https") == CURLE_OK;
    if (!httpsOnly)
        return base::Status::Fail(base::ErrorCode::Transport,
                                  "This libcurl cannot be limited to https");
    curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
    if (share_)
        curl_easy_setopt(curl_, CURLOPT_SHARE, static_cast<CURLSH*>(share_->handle()));
    // HTTP/2 where the server offers it in the TLS handshake, else HTTP/1.1.
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, settings_.userAgent.c_str());
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, settings_.maxRedirects);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings_.connectTimeout.count()));
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, settings_.lowSpeedLimit);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(settings_.lowSpeedTime.count()));
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's CAs from their hashed folder where there is one: OpenSSL
    // then reads only the CA a chain names, and the configured CA file
    // (small) is read beside it; CURLOPT_CAINFO alone would replace the
    // system's. Without the folder the bundle is parsed whole; libcurl keeps
    // the parsed bundle for later connections only when it comes from the
    // bundle file alone (with a folder as well it parses it again for every
    // new connection, some 100 ms each on a busy machine), so the CA file is
    // then added to the store the bundle filled.
    if (!systemCas_.folder.empty()) {
        curl_easy_setopt(curl_, CURLOPT_CAPATH, systemCas_.folder.c_str());
        curl_easy_setopt(curl_, CURLOPT_CAINFO,
                         settings_.extraCaFile.empty() ? nullptr : settings_.extraCaFile.c_str());
    } else {
        if (systemCas_.hasBundle)
            curl_easy_setopt(curl_, CURLOPT_CAPATH, nullptr);
        if (!settings_.extraCaFile.empty()) {
            curl_easy_setopt(curl_, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
            curl_easy_setopt(curl_, CURLOPT_SSL_CTX_DATA, &settings_.extraCaFile);
        }
    }
    curl_easy_setopt(curl_, CURLOPT_NOBODY, headOnly ? 1L : 0L);
    // A declared Content-Length over the cap is refused before the body
    // (0 would mean "no limit" to libcurl; the write callback covers it).
    if (request_ && request_->maxBodyBytes > 0)
        curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request_->maxBodyBytes));
    // Only a plain "Range: bytes=N-": CURLOPT_RESUME_FROM would turn a
    // server's 200 with the whole body into an error, and that answer is
    // as good as any, the caller just starts the file again.
    range_.clear();
    if (request_ && (request_->rangeFrom > 0 || request_->openRange)) {
        range_ = std::to_string(request_->rangeFrom) + "-";
        if (request_->rangeTo >= request_->rangeFrom)
            range_ += std::to_string(request_->rangeTo);
        curl_easy_setopt(curl_, CURLOPT_RANGE, range_.c_str());
    } else if (request_ && request_->rangeTo >= 0) {
        range_ = "0-" + std::to_string(request_->rangeTo);
        curl_easy_setopt(curl_, CURLOPT_RANGE, range_.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl_, CURLOPT_PRIVATE, this);
    return {};
}

HttpResult CurlTransfer::finish(CURLcode code) {
    if (code == CURLE_OK) {
        HttpResponse response;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
        response.received = received_;
        return response;
    }
    base::Failure failure;
    if (tooLarge_ || code == CURLE_FILESIZE_EXCEEDED) {
        failure.code = base::ErrorCode::TooLarge;
        failure.message = "Response too large: more than " +
                          std::to_string(request_ ? request_->maxBodyBytes : 0) + " bytes";
    } else if (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK) {
        failure.code = base::ErrorCode::Cancelled;
        failure.message = "Operation aborted";
    } else {
        failure.code =
            IsConnectionFailure(code) ? base::ErrorCode::Network : base::ErrorCode::Transport;
        failure.message = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
        failure.transient = IsTransient(code);
        if (failure.code == base::ErrorCode::Network)
            failure.fault = FaultOf(code);
    }
    return failure;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    const size_t n = size * count;
    t->headers_.addLine(std::string_view(data, n));
    return n;
}

bool CurlTransfer::announceResponse() {
    bodyStarted_ = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    contentLength_ = length;
    if (!request_->onResponse)
        return true;
    ResponseStart start;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &start.status);
    start.contentLength = contentLength_;
    start.rangeFirst = headers_.rangeFirst();
    const ContentRange range = headers_.range();
    start.rangeLast = range.last;
    start.rangeTotal = range.total;
    return request_->onResponse(start);
}

size_t CurlTransfer::onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    const size_t n = size * count;
    if (!t->request_)
        return n;
    const HttpClient::GetRequest& r = *t->request_;
    if (!t->bodyStarted_ && !t->announceResponse())
        return CURL_WRITEFUNC_ERROR;
    const auto blockBytes = static_cast<std::int64_t>(n);
    // The shared cap: a cancel while waiting lets the block through, and the
    // progress callback ends the transfer right after.
    if (t->settings_.rateLimiter)
        (void)t->settings_.rateLimiter->take(blockBytes, r.keepGoing);
    // Checked before the block is handed on: a capped body never holds more
    // than the cap, however large the answer is.
    if (r.maxBodyBytes >= 0 && t->received_ + blockBytes > r.maxBodyBytes) {
        t->tooLarge_ = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (r.sink && !r.sink(std::string_view(data, n)))
        return CURL_WRITEFUNC_ERROR;
    t->received_ += blockBytes;
    if (r.onBlock && !r.onBlock(t->contentLength_, t->received_))
        return CURL_WRITEFUNC_ERROR;
    return n;
}

int CurlTransfer::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<CurlTransfer*>(user);
    const bool stop = t->request_ && t->request_->keepGoing && !t->request_->keepGoing();
    return stop ? 1 : 0;
}

} // namespace pelorin::engine
