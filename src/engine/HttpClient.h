#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct HttpClientSettings {
    std::string userAgent;
    // Extra CA bundle trusted in addition to the system's; empty for none.
    // Certificate and host-name checks are never switched off.
    std::string extraCaFile;
    long maxRedirects = 25;
};

struct HttpResult {
    bool ok = false;   // the transfer completed (any HTTP status)
    long status = 0;   // HTTP status of the final response
    std::string error; // transport failure, when !ok
};

// The worker's HTTPS client. Not thread-safe: create and use it on one thread.
class HttpClient final {
  public:
    // Called once per received block with the declared content length (-1 when
    // unknown) and the bytes received so far; return false to abort.
    using BlockCallback = std::function<bool(std::int64_t contentLength, std::int64_t received)>;
    // Polled while the transfer runs, also when no data arrives; return false to abort.
    using CancelCheck = std::function<bool()>;

    explicit HttpClient(HttpClientSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setFollowRedirects(bool follow);
    [[nodiscard]] bool followRedirects() const;

    HttpResult get(const std::string& url, std::string& body, const BlockCallback& onBlock = {},
                   const CancelCheck& keepGoing = {});
    HttpResult head(const std::string& url);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
