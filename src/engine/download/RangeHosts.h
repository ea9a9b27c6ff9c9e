#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::engine {

// What a run has learned about each server its ranged downloads reach (host
// and port): how many connections it may have now, whether its connections
// run capped, and whether and until when it pauses after a 503 or 429. It
// outlives the files of a run, so the next file starts with every connection
// the last one earned, instead of one stream that grows again.
class RangeHosts final {
  public:
    struct Host {
        int allowed = 1;     // connections it may have now; grows while they are capped
        bool capped = false; // a connection to it ran below the per-connection cap
        bool busy = false;   // answered 503 or 429: it never grows again
        int active = 0;      // connections open to it now, whichever file they serve
        int busyAnswers = 0;
        std::int64_t pausedUntilMs = 0;
        // Connections broken off in mid-answer still count at the server
        // until it notices they are gone: this many, until then.
        int cut = 0;
        std::int64_t cutUntilMs = 0;

        // Connections it has open now, as the server counts them.
        [[nodiscard]] int held(std::int64_t nowMs) const {
            return active + (nowMs < cutUntilMs ? cut : 0);
        }
    };

    // Before the sources of a file are added; forgets every server once
    // there are too many to keep.
    void startFile();
    // As many servers as it keeps: only a file that starts when every
    // connection is idle may start afresh.
    [[nodiscard]] bool full() const;
    // The server of a "host:port" label, met before or new.
    [[nodiscard]] std::size_t of(const std::string& label);
    [[nodiscard]] Host& operator[](std::size_t host) { return hosts_[host]; }
    [[nodiscard]] const Host& operator[](std::size_t host) const { return hosts_[host]; }

  private:
    std::vector<std::string> keys_;
    std::vector<Host> hosts_;
};

} // namespace pelorin::engine
