#include "HttpsTestServer.h"

#include "LocalCa.h"
#include "TempDir.h"

#include <chrono>
#include <stdexcept>

namespace {
const localca::Files& processCa() {
    // Declared before files so that it is built first and destroyed last; as statics, both last
    // until the process ends, and all servers share one CA.
    static TempDir dir;
    static const localca::Files files = localca::create(dir.path());
    return files;
}
} // namespace

HttpsTestServer::HttpsTestServer(int port) {
    const localca::Files& ca = processCa();
    server_ = std::make_unique<httplib::SSLServer>(ca.serverCert.c_str(), ca.serverKey.c_str());
    if (!server_->is_valid())
        throw std::runtime_error("test server: TLS setup failed");
    // httplib's default socket options include SO_REUSEPORT, which would let
    // two test servers share a port and split each other's requests.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port == 0)
        port_ = server_->bind_to_any_port("127.0.0.1");
    else
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    if (port_ <= 0)
        throw std::runtime_error("test server: cannot bind 127.0.0.1");
}

HttpsTestServer::~HttpsTestServer() {
    stop();
}

void HttpsTestServer::start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A server that never comes up fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Returning only once the server runs lets a test send requests right after start().
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            server_->stop();
            thread_.join();
            throw std::runtime_error("test server: not listening after 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void HttpsTestServer::stop() {
    // Makes a second call harmless, as when a test stops the server and the destructor then does
    // so again.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void HttpsTestServer::stopReleasing(const std::function<void()>& release) {
    if (!thread_.joinable())
        return;
    server_->stop(); // closes the listening socket; busy handlers go on
    release();
    thread_.join();
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

const std::string& HttpsTestServer::caFile() {
    return processCa().caCert;
}
