#include "DevServer.h"

#include "base/Files.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"

#include "AccountScript.h"
#include "ContentFolder.h"
#include "LocalCa.h"
#include "ManagerConf.h"
#include "RequestLimits.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>

using namespace pelorin::base;

namespace devserver {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kHost = "127.0.0.1";

// When the request being answered on this worker thread arrived (was read and
// routed): set before its answer is delayed and written, read by the logger
// on the same thread after the answer went out.
thread_local Clock::time_point requestArrived;

// Percent-encodes a path for a URL, keeping "/" and the unreserved characters.
std::string encodePath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 character becomes several escapes: the bytes C3 A9 give
    // %C3%A9, and a space gives %20. The unsigned type keeps both hex indexes within 0 to 15 and
    // the argument of isalnum valid.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Streams an opened file without reading it whole. With a rate, the sender
// sleeps between pieces so the client sees a download progress it can display.
void serveFile(httplib::Response& res, std::shared_ptr<ContentFile> file,
               const std::string& contentType, unsigned rateKbps,
               const std::atomic_bool& stopping) {
    struct Transfer {
        std::shared_ptr<ContentFile> file;
        std::uint64_t sent = 0;
        Clock::time_point start;
    };
    // Shared because the provider outlives this call and httplib keeps it in a std::function,
    // which needs a copyable callable.
    auto transfer = std::make_shared<Transfer>();
    transfer->file = std::move(file);
    const std::uint64_t size = transfer->file->size();
    const double bytesPerSecond = rateKbps * 1024.0;
    // Twenty pieces a second keep the throttled stream smooth.
    const std::size_t piece =
        rateKbps == 0 ? 64 * 1024 : std::clamp<std::size_t>(rateKbps * 1024 / 20, 1024, 64 * 1024);
    // httplib calls the provider with the next offset until size bytes are delivered, so one call
    // may send less than length. stopping is held by reference and must outlive the transfer; it
    // is a member of DevServer, whose destructor joins the listener threads first.
    res.set_content_provider(
        size, contentType,
        [transfer, piece, bytesPerSecond, &stopping](std::size_t offset, std::size_t length,
                                                     httplib::DataSink& sink) {
            if (stopping)
                return false;
            // The clock starts with the first piece. If the wait in delayAnswers counted as
            // transfer time, the first pieces would go out in a burst.
            if (transfer->sent == 0)
                transfer->start = Clock::now();
            std::vector<char> buf(std::min(length, piece));
            if (!transfer->file->readAt(offset, buf.data(), buf.size()))
                return false;
            if (!sink.write(buf.data(), buf.size()))
                return false;
            transfer->sent += buf.size();
            if (bytesPerSecond > 0) {
                // The due time comes from the total sent since the start, not from the last piece,
                // so time lost in a slow read or write is made up later. At 100 KiB/s, which is
                // 102400 bytes a second, 51200 bytes are due 0.5 s after the start.
                auto due = transfer->start +
                           std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(transfer->sent / bytesPerSecond));
                // Sleeping at most 50 ms at a time lets stop() end a slow transfer quickly.
                while (!stopping && Clock::now() < due)
                    std::this_thread::sleep_for(std::min<Clock::duration>(
                        due - Clock::now(), std::chrono::milliseconds(50)));
            }
            return !stopping;
        });
}

// A lying mirror's answer: filler that stops at a bound far past any demo
// package (a manager that does not stop it still does not fill the disk).
void answerLie(const httplib::Request& req, httplib::Response& res, MirrorLie lie,
               const std::atomic_bool& stopping) {
    constexpr std::uint64_t Bound = 64ull * 1024 * 1024;
    const std::int64_t first =
        req.ranges.empty() ? 0 : std::max<std::int64_t>(req.ranges[0].first, 0);
    const std::int64_t asked = req.ranges.empty() ? -1 : req.ranges[0].second;
    if (lie == MirrorLie::Endless) {
        res.status = 200;
    } else {
        const std::int64_t total =
            lie == MirrorLie::HugeRange ? 10'000'000'000'000 : std::int64_t{1} << 50;
        const std::int64_t last = lie == MirrorLie::HugeTotal && asked >= first ? asked : total - 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(last) + "/" + std::to_string(total));
    }
    res.set_chunked_content_provider("application/octet-stream",
                                     [&stopping](std::size_t offset, httplib::DataSink& sink) {
                                         static const std::string block(64 * 1024, 'L');
                                         if (stopping || offset >= Bound) {
                                             sink.done();
                                             return true;
                                         }
                                         return sink.write(block.data(), block.size());
                                     });
}

void answerText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain");
}

// Answers a request for a file below root: the file, or 403 or 404.
void answerFile(httplib::Response& res, const fs::path& root, std::string_view relative,
                unsigned rateKbps, const std::atomic_bool& stopping) {
    std::shared_ptr<ContentFile> file;
    switch (openInside(root, relative, file)) {
    case Resolve::Found:
        return serveFile(res, std::move(file), contentTypeFor(fs::path(std::string(relative))),
                         rateKbps, stopping);
    case Resolve::Refused:
        return answerText(res, 403, "Forbidden");
    case Resolve::NotFound:
        return answerText(res, 404, "Not found");
    }
}

// A socket bound to the port but never listening: connections are refused,
// and nobody else can take the port while the mirror is "off".
UniqueFd reservePort(int port, int& boundPort) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!fd.valid())
        return fd;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, kHost, &addr.sin_addr);
    // For port 0 the system chooses at bind, and getsockname tells which port it was. A failed
    // step gives an invalid descriptor, which is how bindAll sees the failure.
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return UniqueFd();
    boundPort = ntohs(addr.sin_port);
    return fd;
}

} // namespace

DevServer::DevServer(DevServerOptions options, std::ostream& log)
    : options_(std::move(options)), log_(log) {}

DevServer::~DevServer() {
    // The threads must be joined while the servers and the log they use still exist; destroying a
    // std::thread that is still joinable would terminate the program.
    stop();
}

std::string DevServer::rootUrl() const {
    return "https://" + std::string(kHost) + ":" + std::to_string(port_) + "/";
}

std::string DevServer::serverBaseUrl() const {
    // The path follows the port number directly, so accountPath has to begin with "/". It has to
    // end with one too, because routeMain appends the script name to it.
    return "https://" + std::string(kHost) + ":" + std::to_string(port_) + options_.accountPath;
}

std::string DevServer::mirrorUrl(int mirror) const {
    return "https://" + std::string(kHost) + ":" + std::to_string(mirrorPorts_.at(mirror)) +
           "/mirror" + std::to_string(mirror) + "/";
}

std::map<std::string, std::string> DevServer::placeholders() const {
    // Call this only after bindAll, which fills in the ports. Mirrors that are off are named as
    // well, with the port reserved for them, so a client meets a refused connection and not an
    // unknown name.
    return {
        {"ROOT", rootUrl()},       {"SERVER", serverBaseUrl()}, {"STATIC", rootUrl() + "static/"},
        {"MIRROR0", mirrorUrl(0)}, {"MIRROR1", mirrorUrl(1)},   {"MIRROR2", mirrorUrl(2)}};
}

bool DevServer::setUpTls(std::string& error) {
    // Naming either file rules out the local CA, so one without the other is an error and not a
    // fallback.
    if (!options_.certFile.empty() || !options_.keyFile.empty()) {
        if (options_.certFile.empty() || options_.keyFile.empty()) {
            error = "a certificate needs both --cert and --key";
            return false;
        }
        certFile_ = options_.certFile;
        keyFile_ = options_.keyFile;
        // Absolute because the path goes into the settings file, whose reader may run in another
        // folder. It stays empty when no CA file was given.
        caFile_ = options_.caFile.empty() ? "" : fs::absolute(options_.caFile).string();
        return true;
    }
    try {
        localca::Files files = localca::create(fs::absolute(options_.stateDir).string());
        certFile_ = files.serverCert;
        keyFile_ = files.serverKey;
        caFile_ = files.caCert;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

bool DevServer::setUpUpdate(std::string& error) {
    Result<bxp::UpdateSigningKey> key = LoadOrCreateUpdateKey(options_.stateDir);
    if (!key.ok()) {
        error = "update key: " + key.message();
        return false;
    }
    // The static route uses update_ for its requests, so this has to be done before a listener
    // starts.
    update_ = std::make_unique<const ManagerUpdate>(
        std::move(key).value(), options_.archiveSignature, options_.offeredVersion);
    return true;
}

std::string DevServer::updatePublicKey() const {
    return update_ ? update_->publicKeyBase64() : std::string();
}

bool DevServer::bindAll(std::string& error) {
    auto makeServer = [&](int port, int& bound) -> std::unique_ptr<httplib::Server> {
        auto server = std::make_unique<httplib::SSLServer>(certFile_.c_str(), keyFile_.c_str());
        if (!server->is_valid()) {
            error = "cannot use the certificate " + certFile_ + " with key " + keyFile_;
            return nullptr;
        }
        // Headers and body go out in separate writes; with Nagle's algorithm
        // the body would wait for the client's delayed ACK, 40 ms a file.
        server->set_tcp_nodelay(true);
        if (!limitRequests(*server)) {
            error = "cannot limit what clients may send";
            return nullptr;
        }
        // httplib's default options include SO_REUSEPORT, which would let a
        // second dev server share the port and answer half of the requests.
        auto listening = std::make_shared<int>(-1);
        server->set_socket_options([listening](int sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            *listening = sock;
        });
        bound = port == 0 ? server->bind_to_any_port(kHost)
                          : (server->bind_to_port(kHost, port) ? port : -1);
        if (bound <= 0) {
            error = "cannot listen on " + std::string(kHost) + ":" + std::to_string(port);
            return nullptr;
        }
        // httplib listens with a queue of 5 connections: a proxy or a client
        // opening a score of connections at once would lose the rest of its
        // SYNs and retry each a second later. Listening again sets a longer
        // queue on the same socket.
        if (*listening >= 0)
            ::listen(*listening, SOMAXCONN);
        return server;
    };
    main_ = makeServer(options_.port, port_);
    if (!main_)
        return false;
    for (int i = 0; i < 3; ++i) {
        int wanted = options_.port == 0 ? 0 : options_.port + 1 + i;
        if (options_.mirrors[i] == MirrorState::Off) {
            reservedSockets_[i] = reservePort(wanted, mirrorPorts_[i]);
            if (!reservedSockets_[i].valid()) {
                error = "cannot reserve a port for mirror " + std::to_string(i);
                return false;
            }
            continue;
        }
        mirrorServers_[i] = makeServer(wanted, mirrorPorts_[i]);
        if (!mirrorServers_[i])
            return false;
    }
    return true;
}

void DevServer::delayAnswers(httplib::Server& server) {
    // httplib calls this handler for every answer, error answers included,
    // after the request was read and routed and before anything is written,
    // on the worker thread that then writes the answer and calls the logger.
    server.set_post_routing_handler([this](const httplib::Request&, httplib::Response&) {
        requestArrived = Clock::now();
        const Clock::time_point due = requestArrived + std::chrono::milliseconds(options_.delayMs);
        // Each request sleeps on its own worker thread (kWorkerThreads of
        // them per listener), so requests arriving together are answered
        // together; stopping never waits for a delay to run out.
        while (!stopping_ && Clock::now() < due)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
    });
}

void DevServer::logRequests(httplib::Server& server, const std::string& name) {
    server.set_logger([this, name](const httplib::Request& req, const httplib::Response& res) {
        const Clock::time_point answered = Clock::now();
        // Files sent through a content provider leave body empty, so their announced length is
        // logged, even if the transfer broke off.
        std::size_t bytes = res.body.empty() ? res.content_length_ : res.body.size();
        auto seconds = [this](Clock::time_point t) {
            return std::chrono::duration<double>(t - started_).count();
        };
        char times[64];
        std::snprintf(times, sizeof times, "%.6f %.6f", seconds(requestArrived), seconds(answered));
        std::lock_guard<std::mutex> lock(logMutex_);
        // The request line is the client's: shown escaped on the terminal.
        log_ << times << " " << name << " " << PrintableText(req.method) << " "
             << PrintableText(req.target) << " -> " << res.status << " " << bytes << " bytes"
             << std::endl;
    });
}

void DevServer::routeMain(httplib::Server& server) {
    ScriptEnv env;
    env.content = options_.contentDir;
    env.placeholders = placeholders();
    env.failedManifests = options_.failedManifests;
    // Tries mirrors 0, 1 and 2 in that order and gives the URL on the first that is up and has the
    // file, or nothing. Opening the file is the test for its presence, so a mirror that lacks it
    // is passed over.
    env.locateOnMirror = [this](const std::string& file) -> std::optional<std::string> {
        for (int i = 0; i < 3; ++i) {
            std::shared_ptr<ContentFile> found;
            fs::path root = fs::path(options_.contentDir) / ("mirror" + std::to_string(i));
            if (options_.mirrors[i] == MirrorState::Up &&
                openInside(root, file, found) == Resolve::Found)
                return mirrorUrl(i) + encodePath(file);
        }
        return std::nullopt;
    };
    const std::string script = options_.accountPath + "pl4_main.php";
    const fs::path staticRoot = fs::path(options_.contentDir) / "static";

    // One catch-all route compares paths as plain strings, so characters in accountPath are not
    // read as a regular expression. The script is tested first and would win even if accountPath
    // lay below /static/. env is local to this method, so the handler keeps a copy.
    server.Get(
        ".*", [this, env, script, staticRoot](const httplib::Request& req, httplib::Response& res) {
            if (req.path == script) {
                ScriptReply reply = answerScript(env, req.params);
                if (!reply.redirect.empty())
                    res.set_redirect(reply.redirect, 302);
                else
                    answerText(res, reply.status, reply.body);
            } else if (req.path == "/connectivity") {
                answerText(res, 200, "OK");
            } else if (req.path.starts_with("/static/")) {
                const std::string_view relative = std::string_view(req.path).substr(8);
                // update_ is asked first; when it has no reply, the file is served from disk. Rate
                // 0 means no throttling here, as the limit applies to the mirrors.
                if (auto reply = update_->answer(staticRoot, relative))
                    answerText(res, reply->status, reply->body);
                else
                    answerFile(res, staticRoot, relative, 0, stopping_);
            } else {
                answerText(res, 404, "Not found");
            }
        });
}

void DevServer::routeMirror(httplib::Server& server, int mirror) {
    const std::string prefix = "/mirror" + std::to_string(mirror) + "/";
    const fs::path root = fs::path(options_.contentDir) / ("mirror" + std::to_string(mirror));
    const bool down = options_.mirrors[mirror] == MirrorState::Down;
    server.Get(".*",
               [this, prefix, root, down](const httplib::Request& req, httplib::Response& res) {
                   if (!req.path.starts_with(prefix))
                       return answerText(res, 404, "Not found");
                   std::string relative = req.path.substr(prefix.size());
                   if (down) {
                       if (relative == "server_status.txt")
                           return answerText(res, 200, "DOWN");
                       return answerText(res, 503, "Down for maintenance");
                   }
                   if (options_.lie != MirrorLie::None && relative != "server_status.txt")
                       return answerLie(req, res, options_.lie, stopping_);
                   answerFile(res, root, relative, options_.rateKbps, stopping_);
               });
}

bool DevServer::start(std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(options_.contentDir, ec)) {
        error = "content folder not found: " + options_.contentDir;
        return false;
    }
    if (options_.stateDir.empty()) {
        error = "no state folder given";
        return false;
    }
    fs::create_directories(options_.stateDir, ec);
    if (!fs::is_directory(options_.stateDir, ec)) {
        error = "cannot create the state folder " + options_.stateDir;
        return false;
    }
    confPath_ = fs::absolute(options_.confPath.empty()
                                 ? fs::path(options_.stateDir) / "pelorin-manager.conf"
                                 : fs::path(options_.confPath))
                    .string();
    // bindAll needs the certificate paths from setUpTls, and the steps below need its ports. The
    // chain ends at the first failure, so error keeps that step's reason.
    if (!setUpTls(error) || !setUpUpdate(error) || !bindAll(error))
        return false;

    // Handlers go in before the threads start, so no request can meet a listener that lacks its
    // routes, delay or log.
    routeMain(*main_);
    delayAnswers(*main_);
    logRequests(*main_, "server ");
    for (int i = 0; i < 3; ++i) {
        if (mirrorServers_[i]) {
            routeMirror(*mirrorServers_[i], i);
            delayAnswers(*mirrorServers_[i]);
            logRequests(*mirrorServers_[i], "mirror" + std::to_string(i));
        }
    }

    // A manager.ini that is missing or cannot be read counts as empty text and does not stop the
    // start.
    std::string managerIni = readContentFile(options_.contentDir, "manager.ini").value_or("");
    std::string systemRoot =
        options_.systemRoot.empty() ? "" : fs::absolute(options_.systemRoot).string();
    std::string conf = buildManagerConf(placeholders(), managerIni,
                                        {caFile_, systemRoot, update_->publicKeyBase64()});
    // Written by a rename: the demo script waits for this file and must never
    // see half of it.
    if (Status written = WriteFileAtomic(confPath_, conf); !written.ok()) {
        error = written.message();
        return false;
    }

    std::vector<httplib::Server*> servers{main_.get()};
    for (auto& m : mirrorServers_)
        if (m)
            servers.push_back(m.get());
    std::vector<std::shared_ptr<std::atomic_bool>> ended;
    for (httplib::Server* s : servers) {
        // The flag is shared because the thread writes it when listening ends, which may be long
        // after this method and its vector are gone.
        auto flag = ended.emplace_back(std::make_shared<std::atomic_bool>(false));
        threads_.emplace_back([s, flag] {
            s->listen_after_bind();
            *flag = true;
        });
    }
    // Waits until each listener runs or has given up; without the flag, one that failed at once
    // would keep this loop waiting forever. After a failure here the other threads go on until
    // stop() joins them.
    for (std::size_t i = 0; i < servers.size(); ++i) {
        while (!servers[i]->is_running() && !*ended[i])
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (*ended[i]) {
            error = "a listener stopped right after it started";
            return false;
        }
    }
    return true;
}

void DevServer::stop() {
    // Set first, so that workers sleeping in a delay or a throttled transfer wake within about 50
    // ms and do not hold up the joins below. It is not set back, so a stopped server cannot send
    // files again.
    stopping_ = true;
    if (main_)
        main_->stop();
    for (auto& m : mirrorServers_)
        if (m)
            m->stop();
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
    // A second call, such as the destructor's after an explicit stop(), finds no threads left to
    // join.
    threads_.clear();
    for (UniqueFd& fd : reservedSockets_)
        fd.reset();
}

} // namespace devserver
