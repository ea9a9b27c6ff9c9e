#pragma once

#include "base/Result.h"
#include "engine/http/SystemCas.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::engine {

class RateLimiter;
class CurlShare;

struct HttpClientSettings {
    std::string userAgent;
    // Extra CA bundle trusted in addition to the system's; empty for none.
    // Certificate and host-name checks are never switched off.
    std::string extraCaFile;
    long maxRedirects = 25;
    // Name lookup, TCP and TLS handshake together. A server that takes the
    // connection and never completes the handshake must not hold the worker,
    // and the window waiting for it, for good.
    std::chrono::milliseconds connectTimeout{30'000};
    // A transfer that moves fewer than lowSpeedLimit bytes per second for
    // lowSpeedTime counts as stalled and fails, also while it waits for the
    // response headers. There is deliberately no limit on the total time:
    // package files run to gigabytes on slow lines.
    long lowSpeedLimit = 1024;
    std::chrono::seconds lowSpeedTime{30};
    // The cap every transfer made with these settings shares (copies of the
    // settings share it too); none: no cap.
    std::shared_ptr<RateLimiter> rateLimiter{};
    // TLS sessions and name lookups shared by every transfer made with these
    // settings (and their copies); none: each handle keeps its own.
    std::shared_ptr<CurlShare> share{};
    // The system's CAs; none: libcurl's built-in ones (BuiltInSystemCas).
    std::optional<SystemCas> systemCas{};
};

// What a request that completed brought, whatever its HTTP status.
struct HttpResponse {
    long status = 0;           // HTTP status of the final response
    std::int64_t received = 0; // body bytes handed to the sink
};

// A completed request, or why it did not complete (libcurl's own words):
// Network when the connection itself failed (name lookup, connect, TLS, a
// time-out or stall: no server answered, so the user's line may be the
// cause), Transport for another failure of the transfer or a refused scheme,
// TooLarge when the body would pass the request's maxBodyBytes, Cancelled
// when the sink, the block callback or the cancel check stopped it.
// Failure::transient: the request may pass if made again (the connection
// was refused, reset or broken off, the body ended before its announced
// length, or the transfer timed out or stalled).
using HttpResult = base::Result<HttpResponse>;

// Every "http://" in the address, in any letter case, becomes "https://":
// plain http addresses are always sent over TLS.
[[nodiscard]] std::string ToHttps(std::string url);

// What the final response announced before its body.
struct ResponseStart {
    long status = 0;
    std::int64_t contentLength = -1; // of this body; -1 when not announced
    // "Content-Range: bytes FIRST-LAST/TOTAL": FIRST, -1 when the response
    // has no such header.
    std::int64_t rangeFirst = -1;
    // LAST and TOTAL of the same header; -1 when absent (TOTAL also for "*").
    std::int64_t rangeLast = -1;
    std::int64_t rangeTotal = -1;
};

// The worker's HTTPS client. It speaks https only, also after redirects, and
// keeps no body itself: the caller's sink gets each block as it arrives, so a
// text answer can go into memory under a cap and a package file straight to
// disk. Not thread-safe: create and use it on one thread.
// Whether libcurl's answer to "which CA bundle file is built in"
// (CURLINFO_CAINFO) names one: a libcurl built without a default bundle
// answers with no path or an empty one.
[[nodiscard]] bool NamesCaBundle(const char* path);

class HttpClient final {
  public:
    // Receives the body block by block, in order; return false to abort (for
    // example when the disk is full).
    using BodySink = std::function<bool(std::string_view block)>;
    // Called once per received block, after the sink, with the declared
    // content length (-1 when unknown) and the body bytes received so far;
    // return false to abort.
    using BlockCallback = std::function<bool(std::int64_t contentLength, std::int64_t received)>;
    // Polled while the transfer runs, also when no data arrives; return false to abort.
    using CancelCheck = std::function<bool()>;
    // Called once, before the first block of the final response's body goes
    // to the sink (not at all for an empty body); return false to abort.
    using ResponseCallback = std::function<bool(const ResponseStart& response)>;

    // One GET. Only the URL is required.
    struct GetRequest {
        std::string url;
        BodySink sink; // none: the body is read and dropped
        // The body may not pass this many bytes (-1: no limit). A longer
        // declared Content-Length is refused before any of the body arrives;
        // an undeclared one is cut off as soon as it passes the limit.
        std::int64_t maxBodyBytes = -1;
        BlockCallback onBlock;
        CancelCheck keepGoing;
        ResponseCallback onResponse;
        // Greater than 0: asks for the body from this byte on ("Range:
        // bytes=N-"). Whether the server did so is the caller's to check: a
        // 206 whose Content-Range starts there, or a 200 with the whole body.
        std::int64_t rangeFrom = 0;
        // 0 or more: the last byte wanted ("Range: bytes=rangeFrom-rangeTo");
        // -1: up to the end.
        std::int64_t rangeTo = -1;
        // Asks for "bytes=rangeFrom-" also when rangeFrom is 0: the answer
        // tells whether the server honours ranges and how long the file is.
        bool openRange = false;
    };

    explicit HttpClient(HttpClientSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setFollowRedirects(bool follow);
    [[nodiscard]] bool followRedirects() const;

    [[nodiscard]] HttpResult get(const GetRequest& request);
    [[nodiscard]] HttpResult head(const std::string& url);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace pelorin::engine
