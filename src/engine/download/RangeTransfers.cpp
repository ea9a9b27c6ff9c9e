/*
 * Runs range requests side by side on one libcurl multi handle, for one or more files at a time.
 * start takes a free Connection from the pool and ties its callbacks to the caller's RangeEvents;
 * perform moves the transfers on, which runs those callbacks, and reports finished requests
 * through ended; wait sleeps between two rounds. Requests taken out by stopAll or the destructor
 * get no ended call.
 */
#include "engine/download/RangeTransfers.h"

#include "engine/http/CurlTransfer.h"

#include <limits>

namespace pelorin::engine {

namespace {

// How long one look at the transfers may wait: a cancel is seen this soon.
constexpr int PollMs = 100;

// Held by unique_ptr, so its address survives growth of the list; the callbacks set in start
// capture that address.
struct Connection {
    explicit Connection(const HttpClientSettings& http) : transfer(http) {}

    CurlTransfer transfer;
    HttpClient::GetRequest get;
    RangeRequest request;
    // Not owned: it must live until the request has ended or stopAll has taken it out.
    RangeEvents* events = nullptr;
    bool inUse = false;
};

} // namespace

struct RangeTransfers::Impl {
    Impl(const HttpClientSettings& settings, CURLM* handle) : http(settings), multi(handle) {}
    ~Impl() {
        // libcurl wants the easy handles taken out of the multi handle and cleaned up before the
        // multi handle itself.
        for (auto& c : connections)
            if (c->inUse)
                curl_multi_remove_handle(multi, c->transfer.handle());
        connections.clear();
        curl_multi_cleanup(multi);
    }

    Connection& freeConnection() {
        for (auto& c : connections)
            if (!c->inUse)
                return *c;
        connections.push_back(std::make_unique<Connection>(http));
        return *connections.back();
    }

    const HttpClientSettings& http;
    CURLM* multi;
    std::vector<std::unique_ptr<Connection>> connections;
    int running = 0;
};

std::unique_ptr<RangeTransfers> RangeTransfers::Create(const HttpClientSettings& http) {
    InitCurlOnce();
    CURLM* multi = curl_multi_init();
    if (!multi)
        return nullptr;
    // Each range on a connection of its own: a per-connection cap is what
    // parallel ranges get around, and streams multiplexed on one HTTP/2
    // connection would all share it. The download counts its connections to
    // each server itself (RangeSources); a cap here as well would queue a
    // request inside libcurl, where its wait would pass for a slow line.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    return std::unique_ptr<RangeTransfers>(new RangeTransfers(std::make_unique<Impl>(http, multi)));
}

RangeTransfers::RangeTransfers(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RangeTransfers::~RangeTransfers() = default;

base::Status RangeTransfers::start(const RangeRequest& request, const DownloadSource& where,
                                   RangeEvents& events) {
    Connection& c = impl_->freeConnection();
    c.request = request;
    c.events = &events;
    c.get = HttpClient::GetRequest{};
    c.get.url = where.url;
    // A probe whose end is the largest int64 asks for everything from its first byte on. Adding a
    // base above 0 to that end would overflow, so it takes the open form. Otherwise the base
    // shifts both ends: base 1000 with 0 to 499 asks for 1000 to 1499.
    const bool toTheEnd =
        request.probe && request.asked.last == std::numeric_limits<std::int64_t>::max();
    c.get.rangeFrom = request.base + request.asked.first;
    c.get.rangeTo = toTheEnd ? -1 : request.base + request.asked.last;
    c.get.openRange = toTheEnd;
    c.get.onResponse = [&c](const ResponseStart& r) { return c.events->response(c.request, r); };
    c.get.sink = [&c](std::string_view block) { return c.events->block(c.request, block); };
    c.get.keepGoing = [&c] { return c.events->keepGoing(); };
    // A failure here or in the next step leaves inUse false and the count unchanged: the
    // connection stays free, and the returned status is all the caller hears.
    if (base::Status prepared = c.transfer.prepare(c.get, false, where.followRedirects);
        !prepared.ok())
        return prepared;
    if (curl_multi_add_handle(impl_->multi, c.transfer.handle()) != CURLM_OK)
        return base::Status::Fail(base::ErrorCode::Transport, "cannot start a request");
    c.inUse = true;
    ++impl_->running;
    return {};
}

int RangeTransfers::running() const {
    return impl_->running;
}

void RangeTransfers::perform() {
    int still = 0;
    curl_multi_perform(impl_->multi, &still);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &queued)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        for (auto& c : impl_->connections)
            if (c->inUse && c->transfer.handle() == msg->easy_handle) {
                // Read first, because libcurl's message does not outlive the removal of its
                // handle.
                const CURLcode code = msg->data.result;
                curl_multi_remove_handle(impl_->multi, c->transfer.handle());
                // Freed before ended runs, so a handler that asks running() no longer counts this
                // request.
                c->inUse = false;
                --impl_->running;
                c->events->ended(c->request, c->transfer.finish(code));
                break;
            }
    }
}

void RangeTransfers::wait() {
    if (impl_->running > 0)
        curl_multi_poll(impl_->multi, nullptr, 0, PollMs, nullptr);
}

std::vector<RangeRequest> RangeTransfers::stopAll(const RangeEvents& events) {
    std::vector<RangeRequest> stopped;
    for (auto& c : impl_->connections) {
        // Requests of another file on the same transfers carry on; they are told apart by the
        // address of their events.
        if (!c->inUse || c->events != &events)
            continue;
        curl_multi_remove_handle(impl_->multi, c->transfer.handle());
        c->inUse = false;
        --impl_->running;
        stopped.push_back(c->request);
    }
    return stopped;
}

} // namespace pelorin::engine
