#pragma once

#include "base/CancelToken.h"
#include "base/Result.h"
#include "engine/http/HttpClient.h"
#include "engine/http/TextAnswer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pelorin::engine {

// Largest answer a text request accepts. Server answers (login, locations,
// catalog, manifests, status files, the licence text) run to some tens of kB;
// anything near this comes from a faulty or hostile server and must not fill
// the memory.
constexpr std::int64_t MaxTextAnswerBytes = 8 * 1024 * 1024;
// Largest picture the start-up checks fetch (the home screen, some hundred
// kB as the vendor makes it).
constexpr std::int64_t MaxPictureBytes = 16 * 1024 * 1024;
// Largest manager archive a self-update fetches (the manager zipped runs to
// some tens of MB).
constexpr std::int64_t MaxManagerArchiveBytes = 512 * 1024 * 1024;

// The requests of the window's steps (Connect, the start-up checks, the
// licence, the manager update), made on a thread of their own through one
// libcurl multi handle: several at once, each with its own cancel token.
// Connections and TLS sessions are reused. A host takes up to maxInFlight at
// once over HTTP/1.1 (and before it has answered); once it has answered over
// HTTP/2 it takes every request at once, multiplexed on its connection. A request's completion is
// called on that thread exactly once, unless the pool is stopped while it is open: then it is
// dropped, so nothing runs into a caller that has gone. A request made while the pool is not
// running fails at once, on the caller's thread.
class RequestPool final {
  public:
    using TextDone = std::function<void(TextAnswer)>;
    using ProbeDone = std::function<void(base::Result<long>)>;
    using FileDone = std::function<void(base::Status)>;

    RequestPool(HttpClientSettings settings, std::size_t maxInFlight = 6);
    ~RequestPool(); // stops
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    void start();
    // Ends the thread; open requests are broken off and their completions dropped.
    void stop();

    // Redirects are followed from the first Connect on, as the worker's are.
    void setFollowRedirects(bool follow);
    void setMaxInFlight(std::size_t n);
    // What its transfers are made with (their share among them).
    [[nodiscard]] const HttpClientSettings& settings() const { return settings_; }

    // One GET whose 2xx body, decoded (DecodeTextBody), is the answer; an
    // error status, a failed connection, an answer past MaxTextAnswerBytes or
    // a cancel is the failure. An error page's body is dropped here.
    void fetchText(std::string url, base::CancelToken cancel, TextDone done);
    // One HEAD: the status the server answered with, or why there is none.
    void probe(std::string url, base::CancelToken cancel, ProbeDone done);
    // One GET into the file at path, written as it arrives and renamed into
    // place when complete and answered 2xx; on a failure (also a body past
    // maxBytes, which stops as soon as it passes) the file at path is left
    // as it was.
    void fetchFile(std::string url, std::string path, std::int64_t maxBytes,
                   base::CancelToken cancel, FileDone done);

  private:
    struct Job;
    void submit(std::unique_ptr<Job> job);
    void body();

    HttpClientSettings settings_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::unique_ptr<Job>> queued_;
    std::size_t maxInFlight_;
    bool follow_ = false;
    bool stopping_ = false;
    void* multi_ = nullptr; // CURLM*, for the wake-up from other threads
    std::thread thread_;
};

} // namespace pelorin::engine
