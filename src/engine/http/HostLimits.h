#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace pelorin::engine {

// Which of the queued requests may go on the line now, host by host. A host
// not heard from yet, or one that answered over HTTP/1.1, takes perHost at
// once (one request per connection, so that many connections); a host that
// answered over HTTP/2 takes every request, as streams of one connection.
// Used on the request pool's thread only.
class HostLimits final {
  public:
    // The host part of a request's URL that connections are shared by:
    // scheme, host and port; the URL itself when it cannot be read.
    [[nodiscard]] static std::string HostOf(const std::string& url);

    [[nodiscard]] bool mayStart(const std::string& host, std::size_t perHost) const;
    void started(const std::string& host);
    // multiplexed: the request was answered over HTTP/2 (or later), so the
    // host's connection carries many at once.
    void ended(const std::string& host, bool multiplexed);

  private:
    std::map<std::string, std::size_t> active_;
    std::set<std::string> multiplexing_;
};

} // namespace pelorin::engine
