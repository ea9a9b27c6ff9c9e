#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

// An HTTPS server on 127.0.0.1 (a free port) for network tests. Register the
// handlers on server() first, then start(). Its certificate comes from one
// local CA per test process; clients trust it through caFile().
class HttpsTestServer final {
  public:
    // port 0: a free one; another: that one, to stand in for a server
    // that went away (stopped) and came back.
    explicit HttpsTestServer(int port = 0);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    httplib::Server& server() { return *server_; }
    void start();
    void stop();
    // Stops listening at once (new connections are refused), then runs
    // release, which lets handlers that are still busy end, and waits for them.
    void stopReleasing(const std::function<void()>& release);
    int port() const { return port_; }
    std::string url(const std::string& path) const;

    static const std::string& caFile();

  private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};
