#include "engine/http/RequestPool.h"

#include "base/AtomicFile.h"
#include "engine/http/CurlTransfer.h"
#include "engine/http/HostLimits.h"
#include "engine/http/TextBody.h"

#include <curl/curl.h>

#include <algorithm>
#include <vector>

namespace pelorin::engine {

namespace {

// How long the pool's thread sleeps at most without news from libcurl: the
// longest a cancel waits to be seen.
constexpr int PollMs = 50;
// Most transfers libcurl drives at once, whatever the hosts take: a bound on
// the memory of a long queue, well above what one Connect asks of one host.
constexpr std::size_t MaxTransfers = 64;

base::Failure CancelledFailure() {
    return base::Failure{base::ErrorCode::Cancelled, "Cancelled"};
}

// A transfer that did not complete, in words for the user.
base::Failure TransportFailure(base::Failure failure) {
    if (failure.message.empty())
        failure.message = "The request failed";
    return failure;
}

bool Answered(long status) {
    return status >= 200 && status <= 299;
}

} // namespace

struct RequestPool::Job {
    enum class Kind { Text, Probe, File };
    Kind kind = Kind::Text;
    base::CancelToken cancel;
    bool follow = false;
    TextDone textDone;
    ProbeDone probeDone;
    FileDone fileDone;
    std::string path;
    std::string host; // HostLimits::HostOf the URL

    // Declared before transfer, so it is destroyed after the transfer that points to it.
    HttpClient::GetRequest request;
    std::unique_ptr<CurlTransfer> transfer;
    std::string buffer;
    std::unique_ptr<base::AtomicFile> file;
    base::Status written;

    // Sets the transfer up; false (with done already called) when it cannot start.
    bool begin(const HttpClientSettings& settings) {
        transfer = std::make_unique<CurlTransfer>(settings);
        request.keepGoing = [token = cancel] { return !token.cancelled(); };
        if (kind == Kind::Text) {
            request.maxBodyBytes = MaxTextAnswerBytes;
            request.sink = [this](std::string_view block) {
                buffer.append(block);
                return true;
            };
        } else if (kind == Kind::File) {
            // The body goes to disk as it arrives, so memory stays flat, and a
            // failed transfer never leaves a half-written file under the name.
            file = std::make_unique<base::AtomicFile>(path);
            written = file->open();
            if (!written.ok()) {
                end(written.failure());
                return false;
            }
            request.sink = [this](std::string_view block) {
                written = file->append(block);
                return written.ok();
            };
        }
        if (base::Status prepared = transfer->prepare(request, kind == Kind::Probe, follow);
            !prepared.ok()) {
            end(TransportFailure(prepared.failure()));
            return false;
        }
        // A second request to a host whose connection is still being made
        // waits to learn whether it can share that connection (HTTP/2)
        // rather than open one of its own.
        curl_easy_setopt(transfer->handle(), CURLOPT_PIPEWAIT, 1L);
        return true;
    }

    // The transfer ended with code: the completion hears what it means.
    void finish(CURLcode code) {
        const HttpResult r = transfer->finish(code);
        // Checked first, so a cancelled request reports Cancelled even if its transfer had just
        // completed or failed in another way.
        if (cancel.cancelled())
            return end(CancelledFailure());
        if (kind == Kind::File &&
            !written.ok()) // the disk stopped it: its reason is the one to tell
            return end(written.failure());
        if (!r.ok())
            return end(TransportFailure(r.failure()));
        const long status = r.value().status;
        switch (kind) {
        case Kind::Probe:
            // A probe passes on whatever status the server gave: a 404 is an answer here, not a
            // failure.
            return probeDone(status);
        case Kind::Text:
            // The body of an error status is a page for a browser: dropped here.
            if (!Answered(status))
                return end(HttpStatusFailure(status));
            return textDone(DecodeTextBody(buffer));
        case Kind::File: {
            if (!Answered(status))
                return end(HttpStatusFailure(status));
            // Reached only after a complete body with a 2xx status; the commit's own outcome is
            // what the caller gets.
            base::Status committed = file->commit();
            file.reset();
            return fileDone(committed);
        }
        }
    }

    void end(base::Failure failure) {
        file.reset(); // the temporary file goes before the caller hears of it
        switch (kind) {
        case Kind::Text:
            return textDone(std::move(failure));
        case Kind::Probe:
            return probeDone(std::move(failure));
        case Kind::File:
            return fileDone(std::move(failure));
        }
    }
};

// A limit of 0 would leave every request in the queue for good, so it is raised to 1.
RequestPool::RequestPool(HttpClientSettings settings, std::size_t maxInFlight)
    : settings_(std::move(settings)), maxInFlight_(std::max<std::size_t>(1, maxInFlight)) {}

RequestPool::~RequestPool() {
    stop();
}

void RequestPool::start() {
    if (thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the thread exists; a flag left over from an earlier stop() would end the
        // new loop at once.
        stopping_ = false;
    }
    thread_ = std::thread([this] { body(); });
}

void RequestPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Under the mutex, because body() clears multi_ under it before freeing the handle: a
        // non-null pointer seen here is still alive.
        if (multi_)
            curl_multi_wakeup(static_cast<CURLM*>(multi_));
    }
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    // The thread is gone and stopping_ makes submit() refuse new jobs, so the queue stays empty
    // until the next start().
    queued_.clear();
}

void RequestPool::setFollowRedirects(bool follow) {
    std::lock_guard lock(mutex_);
    follow_ = follow;
}

void RequestPool::setMaxInFlight(std::size_t n) {
    std::lock_guard lock(mutex_);
    maxInFlight_ = std::max<std::size_t>(1, n);
}

void RequestPool::fetchText(std::string url, base::CancelToken cancel, TextDone done) {
    auto job = std::make_unique<Job>();
    job->kind = Job::Kind::Text;
    job->request.url = ToHttps(std::move(url));
    job->cancel = std::move(cancel);
    job->textDone = std::move(done);
    submit(std::move(job));
}

void RequestPool::probe(std::string url, base::CancelToken cancel, ProbeDone done) {
    auto job = std::make_unique<Job>();
    job->kind = Job::Kind::Probe;
    job->request.url = ToHttps(std::move(url));
    job->cancel = std::move(cancel);
    job->probeDone = std::move(done);
    submit(std::move(job));
}

void RequestPool::fetchFile(std::string url, std::string path, std::int64_t maxBytes,
                            base::CancelToken cancel, FileDone done) {
    auto job = std::make_unique<Job>();
    job->kind = Job::Kind::File;
    job->request.url = ToHttps(std::move(url));
    job->request.maxBodyBytes = maxBytes;
    job->path = std::move(path);
    job->cancel = std::move(cancel);
    job->fileDone = std::move(done);
    submit(std::move(job));
}

void RequestPool::submit(std::unique_ptr<Job> job) {
    job->host = HostLimits::HostOf(job->request.url);
    std::unique_lock lock(mutex_);
    if (stopping_ || !thread_.joinable()) {
        // No thread will ever answer: the request fails at once, so nobody waits for it.
        lock.unlock();
        job->end(base::Failure{base::ErrorCode::Other, "The request pool is not running"});
        return;
    }
    job->follow = follow_;
    queued_.push_back(std::move(job));
    if (multi_)
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void RequestPool::body() {
    InitCurlOnce();
    CURLM* multi = curl_multi_init();
    if (!multi)
        return;
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    {
        std::lock_guard lock(mutex_);
        multi_ = multi;
    }
    std::vector<std::unique_ptr<Job>> active;
    HostLimits hosts;
    auto retire = [&](CurlTransfer* transfer) -> std::unique_ptr<Job> {
        auto it = std::find_if(active.begin(), active.end(),
                               [&](const auto& j) { return j->transfer.get() == transfer; });
        if (it == active.end())
            return nullptr;
        std::unique_ptr<Job> job = std::move(*it);
        active.erase(it);
        long version = CURL_HTTP_VERSION_NONE;
        curl_easy_getinfo(job->transfer->handle(), CURLINFO_HTTP_VERSION, &version);
        hosts.ended(job->host, version >= CURL_HTTP_VERSION_2_0);
        curl_multi_remove_handle(multi, job->transfer->handle());
        return job;
    };

    for (;;) {
        std::vector<std::unique_ptr<Job>> starting;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            // In the order asked, each as soon as its host takes it: a request
            // to one host never waits behind those queued for another.
            for (auto it = queued_.begin();
                 it != queued_.end() && active.size() + starting.size() < MaxTransfers;) {
                if (!(*it)->cancel.cancelled() && !hosts.mayStart((*it)->host, maxInFlight_)) {
                    ++it;
                    continue;
                }
                hosts.started((*it)->host);
                starting.push_back(std::move(*it));
                it = queued_.erase(it);
            }
        }
        for (auto& job : starting) {
            const bool cancelled = job->cancel.cancelled();
            if (cancelled)
                job->end(CancelledFailure());
            if (cancelled || !job->begin(settings_)) { // begin told its failure
                hosts.ended(job->host, false);
                continue;
            }
            curl_multi_add_handle(multi, job->transfer->handle());
            active.push_back(std::move(job));
        }

        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            const CURLcode code = msg->data.result;
            CurlTransfer* transfer = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (std::unique_ptr<Job> job = retire(transfer))
                job->finish(code);
        }
        // A cancelled request ends now, not at libcurl's next progress call.
        for (std::size_t i = 0; i < active.size();) {
            if (!active[i]->cancel.cancelled()) {
                ++i;
                continue;
            }
            std::unique_ptr<Job> job = retire(active[i]->transfer.get());
            job->end(CancelledFailure());
        }
        curl_multi_poll(multi, nullptr, 0, PollMs, nullptr);
    }

    {
        std::lock_guard lock(mutex_);
        multi_ = nullptr;
    }
    for (auto& job : active)
        curl_multi_remove_handle(multi, job->transfer->handle());
    active.clear(); // completions dropped: the pool is stopping
    curl_multi_cleanup(multi);
}

} // namespace pelorin::engine
