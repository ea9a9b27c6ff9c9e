#pragma once

#include "engine/http/HttpClient.h"
#include "engine/http/ResponseHeaders.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

namespace pelorin::engine {

// One libcurl easy handle set up the way every request of the manager is
// made: https only (also after redirects), certificate and host checks on,
// the extra CA file added to the system's, the connect time-out and the
// stall limit, the body handed to the request's sink under its cap. The
// blocking client performs it directly; a transfer driven by a multi handle
// (requests in parallel, ranged downloads) adds handle() to the multi and
// calls finish() with the code of its CURLMSG_DONE.
//
// Lives at one address from prepare() to finish(): libcurl's callbacks hold
// a pointer to it. Not thread-safe; the request passed to prepare() must
// outlive the transfer.
class CurlTransfer final {
  public:
    explicit CurlTransfer(const HttpClientSettings& settings);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Sets the handle up for one GET of request (headOnly: a HEAD of
    // request.url; the sink and callbacks are then not used). A failure here
    // (no handle, a libcurl that cannot be held to https) is the result to
    // report; the transfer must not be started.
    [[nodiscard]] base::Status prepare(const HttpClient::GetRequest& request, bool headOnly,
                                       bool followRedirects);
    // The outcome of the transfer libcurl ended with code.
    [[nodiscard]] HttpResult finish(CURLcode code);

    [[nodiscard]] CURL* handle() const { return curl_; }
    // Body bytes handed to the sink so far.
    [[nodiscard]] std::int64_t received() const { return received_; }

  private:
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onWrite(char* data, size_t size, size_t count, void* user);
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    bool announceResponse();

    const HttpClientSettings& settings_;
    // Held for as long as the handle may use it: cleaned up after it.
    const std::shared_ptr<CurlShare> share_;
    CURL* curl_ = nullptr;
    const SystemCas systemCas_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::string range_;

    const HttpClient::GetRequest* request_ = nullptr; // none for HEAD
    std::int64_t received_ = 0;
    bool tooLarge_ = false;
    bool bodyStarted_ = false;
    std::int64_t contentLength_ = -1; // the final response's, once its body starts
    ResponseHeaders headers_;
};

// libcurl's global set-up, once per process, before the first handle.
void InitCurlOnce();

} // namespace pelorin::engine
