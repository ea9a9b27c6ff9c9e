#include "RequestLimits.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdint>

namespace devserver {

namespace {

// Where each connection keeps the number of bytes its client has sent: in the
// pointer-sized slot itself, so nothing needs freeing when OpenSSL frees the
// connection.
int receivedSlot() {
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

// Where each connection keeps the time (steady clock, milliseconds, plus one so
// that 0 means none yet) of its start or of its last record sent: a request
// is expected to arrive within kRequestDeadline of it.
int turnSlot() {
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

std::uintptr_t nowMs() {
    return static_cast<std::uintptr_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count()) +
           1;
}

// httplib's next read sees the end of the stream and closes the socket;
// without linger that close resets the connection, so the client's sending
// fails at once instead of stalling on a closed window.
void cut(SSL* ssl) {
    const int fd = SSL_get_fd(ssl);
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::shutdown(fd, SHUT_RD);
}

// OpenSSL's message callback sees the 5-byte header of every record it reads,
// before the record's content is read and handed to httplib.
void countReceived(int writing, int /*version*/, int contentType, const void* buf, std::size_t len,
                   SSL* ssl, void* /*arg*/) {
    if (contentType != SSL3_RT_HEADER || len < 5)
        return;
    const std::uintptr_t now = nowMs();
    if (writing != 0) {
        SSL_set_ex_data(ssl, turnSlot(), reinterpret_cast<void*>(now));
        return;
    }
    const auto turn = reinterpret_cast<std::uintptr_t>(SSL_get_ex_data(ssl, turnSlot()));
    if (turn == 0) {
        SSL_set_ex_data(ssl, turnSlot(), reinterpret_cast<void*>(now));
    } else if (now - turn >
               static_cast<std::uintptr_t>(std::chrono::milliseconds(kRequestDeadline).count())) {
        // A request trickling in for longer than any honest client takes.
        cut(ssl);
        return;
    }
    const auto* header = static_cast<const unsigned char*>(buf);
    const std::uintptr_t record = 5 + (std::uintptr_t{header[3]} << 8 | header[4]);
    const std::uintptr_t received =
        reinterpret_cast<std::uintptr_t>(SSL_get_ex_data(ssl, receivedSlot())) + record;
    SSL_set_ex_data(ssl, receivedSlot(), reinterpret_cast<void*>(received));
    if (received > kMaxBytesPerConnection)
        cut(ssl);
}

std::size_t headerBytes(const httplib::Request& req) {
    std::size_t bytes = req.method.size() + req.target.size() + req.version.size() + 4;
    for (const auto& [name, value] : req.headers)
        bytes += name.size() + value.size() + 4;
    return bytes;
}

} // namespace

bool limitRequests(httplib::SSLServer& server) {
    server.set_payload_max_length(kMaxRequestBodyBytes);
    server.set_read_timeout(kReadTimeout);
    server.set_keep_alive_timeout(kKeepAliveTimeout.count());
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.headers.size() <= kMaxRequestHeaderCount &&
            headerBytes(req) <= kMaxRequestHeaderBytes)
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 431;
        res.set_content("Request header fields too large", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    SSL_CTX* ctx = server.ssl_context();
    if (ctx == nullptr || receivedSlot() < 0 || turnSlot() < 0)
        return false;
    SSL_CTX_set_msg_callback(ctx, countReceived);
    return true;
}

} // namespace devserver
