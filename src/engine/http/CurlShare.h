#pragma once

#include <memory>

namespace pelorin::engine {

// What every transfer of the manager shares, whichever thread runs it: the
// TLS sessions (a new connection to a server already met resumes its session
// instead of a full handshake) and the name lookups. One share serves the
// request pool's thread and the worker's alike; its locks keep them apart.
//
// Every transfer that uses it holds it (shared_ptr), so it is cleaned up
// only after the last of their handles.
class CurlShare final {
  public:
    // None when libcurl cannot make a share; transfers then go without.
    [[nodiscard]] static std::shared_ptr<CurlShare> Create();
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    // The CURLSH*, for CURLOPT_SHARE; void* keeps libcurl out of this header.
    [[nodiscard]] void* handle() const;

  private:
    struct Impl;
    explicit CurlShare(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace pelorin::engine
