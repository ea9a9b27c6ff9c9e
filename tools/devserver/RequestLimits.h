#pragma once

#include <chrono>
#include <cstddef>

namespace httplib {
class SSLServer;
}

namespace devserver {

// Bounds on what one client may send. The httplib that Debian ships is a
// compiled library: its own limits are fixed inside it (8 KiB per header line
// and for the request target) and it reads a header line, and any number of
// header lines, into memory before checking anything, so a client that never
// ends its headers made the server grow by hundreds of megabytes.
//
// Request line and headers of one request, and how many header lines; larger
// requests are answered 431.
inline constexpr std::size_t kMaxRequestHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxRequestHeaderCount = 100;
// Request bodies: nothing here takes one; larger ones are answered 413.
inline constexpr std::size_t kMaxRequestBodyBytes = 8 * 1024;
// Everything a client may send on one connection (TLS records counted as they
// arrive). httplib serves at most five requests per connection, so honest
// clients stay far below; past it the connection is cut at once, before
// httplib has buffered more.
inline constexpr std::size_t kMaxBytesPerConnection = 256 * 1024;

// Time a client may take. Every connection is served by one of a fixed set of
// worker threads, so a client that sends nothing, or its request a byte at a
// time, holds a worker: idle connections are let go after kReadTimeout
// without a byte (kKeepAliveTimeout between requests), and a request still
// coming in kRequestDeadline after the connection's start or its last answer
// cuts the connection. With kWorkerThreads workers, hundreds of idle
// connections delay others by seconds, not minutes.
inline constexpr std::size_t kWorkerThreads = 48;
inline constexpr std::chrono::seconds kReadTimeout{1};
inline constexpr std::chrono::seconds kKeepAliveTimeout{2};
inline constexpr std::chrono::seconds kRequestDeadline{10};

// Applies the limits above to a server that has not started listening; false
// when the TLS layer does not let the connection budget be counted.
[[nodiscard]] bool limitRequests(httplib::SSLServer& server);

} // namespace devserver
