/*
 * Sends requests through the request pool to a local HTTPS server and to a socket that never
 * answers, then checks the text, the kind of failure and what is left on disk. SyncPool turns the
 * pool's completions into blocking calls. WorkerTest owns the servers, a scratch folder and two
 * pools, one with normal limits and one with short ones; its routes are registered before the
 * server starts. Requests that might hang run under a time limit, and letGo() frees the blocked
 * handlers. The address rewrite, the status wording and the download thread's progress are tested
 * without a server.
 */
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/http/RequestPool.h"
#include "engine/worker/TbxDLThread.h"
#include "server/ServerRequests.h"

#include "HttpsTestServer.h"
#include "ManualClock.h"
#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::engine;
using namespace pelorin::server;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The user agent test spells this text out again instead of using the constant, so the two have to
// be changed together.
const std::string Agent = "Brennox PM4 1.2.7";

// Limits short enough that a stalled request fails within a second or two.
HttpClientSettings QuickLimits() {
    HttpClientSettings s{Agent, HttpsTestServer::caFile(), 25};
    // Both limits are needed: the silent socket hangs before the TLS handshake is through, the
    // stall routes only after it.
    s.connectTimeout = 1500ms;
    s.lowSpeedTime = 1s;
    return s;
}

// The request pool as the start-up and Connect use it, taken one request at
// a time: each call waits for its completion.
class SyncPool final {
  public:
    explicit SyncPool(HttpClientSettings settings) : pool_(std::move(settings)) {}

    void start() { pool_.start(); }
    void stop() { pool_.stop(); }
    // Connect switches redirects on.
    void resetForConnect() { pool_.setFollowRedirects(true); }
    // The one token is shared by all requests of this object and is not renewed, so requests made
    // after a cancel carry a cancelled token too.
    void cancel() { cancel_.cancel(); }

    TextAnswer fetchAnswer(const std::string& url) {
        return wait<TextAnswer>([&](auto done) { pool_.fetchText(url, cancel_, done); });
    }
    // The body, or "ERROR: " and the failure, as the start-up shows it.
    std::string fetchText(const std::string& url) {
        // Flattens the result to one string, which loses the error code. Tests that check the kind
        // of failure call fetchAnswer instead.
        const TextAnswer answer = fetchAnswer(url);
        return answer.ok() ? answer.value() : "ERROR: " + answer.message();
    }
    Result<long> probe(const std::string& url) {
        return wait<Result<long>>([&](auto done) { pool_.probe(url, cancel_, done); });
    }
    Status fetchFile(const std::string& url, const std::string& path,
                     std::int64_t maxBytes = MaxManagerArchiveBytes) {
        return wait<Status>(
            [&](auto done) { pool_.fetchFile(url, path, maxBytes, cancel_, done); });
    }

  private:
    // A request the pool dropped (stopped) never completes: no answer.
    template <class R, class Start> R wait(Start start) {
        // Shared between this call and the callback: a completion that comes after the timeout
        // below still finds a living promise. As this side holds it too, a callback the pool
        // discards shows up as a timeout and not as a broken promise.
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> result = promise->get_future();
        // set_value throws on a second call, so a request may complete only once.
        start([promise](R r) { promise->set_value(std::move(r)); });
        // Longer than the 20 s of endsByItself, so that in the stall tests the fixture notices a
        // hanging request first and lets the servers go.
        if (result.wait_for(30s) != std::future_status::ready)
            return Failure{ErrorCode::Other, "no answer"};
        return result.get();
    }

    RequestPool pool_;
    CancelToken cancel_;
};

// A port on 127.0.0.1 that takes connections (the kernel completes them into
// the backlog) and never reads or writes: a server that hangs.
class SilentListener final {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one at bind; getsockname then reads it back
        // into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(); }
    // The object owns its descriptor; a copy would close the same number a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // A client has connected: a connection waits in the backlog.
    bool contacted() const {
        // A listening socket polls as readable when a connection waits to be accepted, and the
        // timeout of 0 makes this a snapshot. After close() the answer is false whatever happened
        // before, so ask before letGo().
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&p, 1, 0) == 1;
    }
    // Resets the waiting connections, which ends whatever still waits on them.
    void close() {
        // May be called repeatedly: letGo() can run twice in one test and the destructor calls
        // this again. Setting fd_ to -1 keeps a later call from closing a number the system has
        // since given to something else.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\r\n  first line\r\nsecond line \r\n\r\n", "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        s.Get("/redirect",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text"); });
        s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // N counts the redirects still to come: /hop/2 leads to /hop/1, then /hop/0, which
            // answers with text. So /hop/25 takes exactly 25 redirects.
            const int left = std::stoi(req.matches[1]);
            if (left == 0)
                res.set_content("arrived", "text/plain");
            else
                res.set_redirect("/hop/" + std::to_string(left - 1));
        });
        // The target is the silent listener, so a client that did follow the redirect would leave
        // a connection there for contacted() to see.
        s.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(silent.url("http", "/text"));
        });
        s.Get("/to-ftp", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(silent.url("ftp", "/text"));
        });
        s.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("User-Agent"), "text/plain");
        });
        s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            // No Content-Length: the body arrives in chunks of unknown total.
            res.set_chunked_content_provider("application/octet-stream",
                                             [](size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= 4000) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 std::string block(1000, 'x');
                                                 sink.write(block.data(), block.size());
                                                 return true;
                                             });
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            // Sends 1000 bytes about every 20 ms, at most 1000 times, so the whole body would take
            // some 20 seconds. That leaves time to cancel in the middle, and slowBlocks tells how
            // far it got.
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                    std::string block(1000, 's');
                    if (!sink.is_writable() || !sink.write(block.data(), block.size()))
                        return false;
                    slowBlocks++;
                    std::this_thread::sleep_for(20ms);
                    return slowBlocks < 1000;
                });
        });
        s.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(5000, '\x7f'), "application/octet-stream");
        });
        // ?bytes=N of body, with a Content-Length when declared=1; cut=M breaks
        // the connection after M bytes.
        s.Get("/body", [this](const httplib::Request& req, httplib::Response& res) {
            const size_t total = std::stoull(req.get_param_value("bytes"));
            const size_t cut =
                req.has_param("cut") ? std::stoull(req.get_param_value("cut")) : total;
            // Captured by value because it runs after the handler has returned. The cut is tested
            // before the end: returning false drops the connection, while done() finishes the body
            // properly. Without a cut parameter cut equals total and the first test never holds.
            auto provide = [this, total, cut](size_t offset, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, 'b');
                if (offset >= cut && cut < total)
                    return false;
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                // Never runs past the end or the cut: for bytes=100000 the blocks are 65536 and
                // then 34464 bytes.
                const size_t n = std::min(block.size(), std::min(total, cut) - offset);
                if (!sink.write(block.data(), n))
                    return false;
                // Counted only after the write succeeded, so the size tests can tell how much left
                // the server before the client gave up.
                bodyBytesSent += n;
                return true;
            };
            // Gives httplib the total, which becomes the Content-Length. The length it asks for is
            // ignored, as provide chooses its own block size.
            if (req.get_param_value("declared") == "1")
                res.set_content_provider(total, "text/plain",
                                         [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                             return provide(offset, sink);
                                         });
            else
                res.set_chunked_content_provider("text/plain", provide);
        });
        // Servers that hang until the test lets them go: one before its
        // headers, one after them.
        s.Get("/stall-before-headers", [this](const httplib::Request&, httplib::Response& res) {
            // Holds a server thread until released is set, so whatever ends the test has to set
            // it.
            while (!released)
                std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        s.Get("/stall-after-headers", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink&) {
                while (!released)
                    std::this_thread::sleep_for(10ms);
                return false;
            });
        });
        server.start();
        // Also puts log.txt into dir, which the stalled download test expects to be the only name
        // there.
        ASSERT_TRUE(log.open(dir.file("log.txt")));
        worker.start();
        quick.start();
    }

    // Runs before the members are destroyed, so no handler is left looping on released when the
    // server goes.
    void TearDown() override { letGo(); }

    void letGo() {
        released = true;
        silent.close();
    }

    // Runs the request on its own thread and waits at most 20 s, far above
    // every stall limit: a request that hangs fails the test instead of
    // holding up the suite (the servers are then let go, which ends it).
    bool endsByItself(const std::function<void()>& request) {
        // The async policy matters: a deferred task would not start until someone waited for it,
        // and wait_for would never report it ready.
        auto done = std::async(std::launch::async, request);
        if (done.wait_for(20s) == std::future_status::ready)
            return true;
        // The request writes to the caller's local variables, so this waits for its end even after
        // the time limit. Letting the servers go first is what allows that wait to finish.
        letGo();
        done.wait();
        return false;
    }

    std::string fetchText(const std::string& url) { return worker.fetchText(url); }

    // What a request got as the answer's text, or the failure in the words
    // the start-up shows ("ERROR: " + why).

    std::atomic<int> slowBlocks{0};
    std::atomic<size_t> bodyBytesSent{0};
    // Atomic, like the counters above, because handlers on the server's threads and the test's
    // thread use it at the same time.
    std::atomic<bool> released{false};
    SilentListener silent;
    // Members are destroyed in reverse order: the pools go first, then this server, then the
    // listener and the flags its handlers use.
    HttpsTestServer server;
    TempDir dir;
    Log log;
    // The program's own limits, and short ones for the requests meant to stall.
    SyncPool worker{HttpClientSettings{Agent, HttpsTestServer::caFile(), 25}};
    SyncPool quick{QuickLimits()};
};

// Asks for a reason after the prefix: a bare "ERROR: " trims to 6 characters, which is not more
// than the 6 of "ERROR:", so it doesn't count.
bool IsErrorText(const std::string& answer) {
    return answer.rfind("ERROR: ", 0) == 0 && Trim(answer).size() > std::string("ERROR:").size();
}

// The body starts with an empty line and two spaces and ends with a space and two line breaks. All
// of that goes, and the CRLF in the middle becomes one line feed.
TEST_F(WorkerTest, TextIsJoinedWithLineFeedsAndTrimmed) {
    EXPECT_EQ(fetchText(server.url("/text")), "first line\nsecond line");
}

TEST_F(WorkerTest, AnHttpErrorStatusIsReportedAsSuchAndItsBodyIsDropped) {
    const TextAnswer answer = worker.fetchAnswer(server.url("/missing"));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.code(), ErrorCode::HttpStatus);
    EXPECT_EQ(answer.failure().httpStatus, 404);
    EXPECT_EQ(answer.message(), "The server answered 404 (Not Found)");
    EXPECT_EQ(fetchText(server.url("/missing")), "ERROR: The server answered 404 (Not Found)");

    // Nothing is expected to listen on port 1, so no HTTP status comes back and the failure is of
    // the network kind. The request after it shows that the pool goes on working.
    const TextAnswer refused = worker.fetchAnswer("https://127.0.0.1:1/");
    EXPECT_EQ(refused.code(), ErrorCode::Network);
    EXPECT_TRUE(worker.fetchAnswer(server.url("/text")).ok());
}

TEST_F(WorkerTest, SendsTheManagersUserAgent) {
    EXPECT_EQ(fetchText(server.url("/agent")), "Brennox PM4 1.2.7");
}

TEST_F(WorkerTest, ATransportFailureGivesAnErrorTextAndLastError) {
    // A port nobody listens on (the server's own, after it stopped).
    HttpsTestServer closed;
    const std::string url = closed.url("/text");
    closed.start();
    closed.stop();
    const std::string result = fetchText(url);
    EXPECT_TRUE(IsErrorText(result)) << result;
    // libcurl's own words, not a bare "ERROR: "
    EXPECT_NE(result.find("onnect"), std::string::npos) << result;
}

TEST_F(WorkerTest, AnUntrustedCertificateIsAFailure) {
    // This pool isn't given the test server's CA file, its one difference from worker, which
    // fetches the same address successfully.
    SyncPool strict{HttpClientSettings{Agent, "", 25}};
    strict.start();
    const std::string result = strict.fetchText(server.url("/text"));
    EXPECT_TRUE(IsErrorText(result)) << result;
}

TEST_F(WorkerTest, PlainHttpAddressesInAnyLetterCaseAreSentOverTls) {
    for (const std::string scheme : {"http", "HTTP", "Http"}) {
        // The port speaks only TLS, so the text can arrive only if the scheme was changed before
        // sending.
        const std::string url = scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/text";
        EXPECT_EQ(fetchText(url), "first line\nsecond line") << url;
    }
}

TEST_F(WorkerTest, ProbeReportsTheHeadStatusOrWhyThereIsNone) {
    struct Case {
        std::string path;
        int status;
    } cases[] = {{"/text", 200}, {"/missing", 404}};
    for (const Case& c : cases) {
        // A 404 is a successful probe with the value 404, unlike a text fetch, where it is a
        // failure. A probe fails only when no status came at all.
        const Result<long> r = worker.probe(server.url(c.path));
        ASSERT_TRUE(r.ok()) << c.path;
        EXPECT_EQ(r.value(), c.status) << c.path;
    }
    const Result<long> r = worker.probe("https://127.0.0.1:1/");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.message().empty());
    EXPECT_EQ(r.code(), ErrorCode::Network);
}

TEST_F(WorkerTest, RedirectsAreFollowedOnlyWhenSwitchedOnAndTheSwitchIsKept) {
    // Off until Connect switches it on: a redirect not followed brings no text.
    EXPECT_EQ(fetchText(server.url("/redirect")), "ERROR: The server answered 302 (Found)");
    // Set once for the pool; the second fetch below shows that one request doesn't use the switch
    // up.
    worker.resetForConnect();
    EXPECT_EQ(fetchText(server.url("/redirect")), "first line\nsecond line");
    EXPECT_EQ(fetchText(server.url("/redirect")), "first line\nsecond line");
}

TEST_F(WorkerTest, TwentyFiveRedirectsInARowAreFollowedAndNoMore) {
    worker.resetForConnect();
    EXPECT_EQ(fetchText(server.url("/hop/25")), "arrived");
    // One redirect more than allowed gives an error, not the text of the last hop reached.
    const std::string tooMany = fetchText(server.url("/hop/26"));
    EXPECT_TRUE(IsErrorText(tooMany)) << tooMany;
}

// Addresses and redirect targets other than https are refused before any
// connection is made.
enum class Refused { RedirectToHttp, RedirectToFtp, FtpAddress, FileAddress };

struct RefusedCase {
    std::string name;
    Refused what;
};

// googletest finds this by argument type when it prints a parameter, so it has to stay in the
// namespace of RefusedCase.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSchemeTest : public WorkerTest, public ::testing::WithParamInterface<RefusedCase> {
  protected:
    std::string refusedUrl() const {
        // Without a default case a compiler can warn when a new enumerator is not handled here;
        // the return after the switch covers values outside the enumeration.
        switch (GetParam().what) {
        case Refused::RedirectToHttp:
            return server.url("/to-http");
        case Refused::RedirectToFtp:
            return server.url("/to-ftp");
        case Refused::FtpAddress:
            return silent.url("ftp", "/x");
        case Refused::FileAddress:
            return "file://" + dir.file("secret.txt");
        }
        return {};
    }
};

TEST_P(RefusedSchemeTest, IsAnErrorAndReachesNothing) {
    // The file really exists, so an error for the file address can't be explained by a missing
    // file.
    writeFile(dir.file("secret.txt"), "the customer key");
    // The quick pool is used because a redirect that was followed after all would end at the
    // listener that never answers.
    quick.resetForConnect(); // redirects followed, as during Connect
    const std::string url = refusedUrl();
    std::string answer;
    ASSERT_TRUE(endsByItself([&] { answer = quick.fetchText(url); })) << url << " hangs";
    EXPECT_TRUE(IsErrorText(answer)) << url << ": " << answer;
    // This check is the one that matters for the file address, which never involves the listener;
    // contacted() below serves the other three cases.
    EXPECT_EQ(answer.find("customer key"), std::string::npos) << answer;
    EXPECT_FALSE(silent.contacted()) << url << " was followed";
}

INSTANTIATE_TEST_SUITE_P(Schemes, RefusedSchemeTest,
                         ::testing::Values(RefusedCase{"redirect to http", Refused::RedirectToHttp},
                                           RefusedCase{"redirect to ftp", Refused::RedirectToFtp},
                                           RefusedCase{"ftp address", Refused::FtpAddress},
                                           RefusedCase{"file address", Refused::FileAddress}),
                         RowNames([](const RefusedCase& c) { return c.name; }));

// A server that stops answering part way ends the request with an error
// text, and a mirror whose status file stalls counts as down.
enum class Stall { SilentSocket, BeforeHeaders, AfterHeaders };

struct StallCase {
    std::string name;
    Stall stall;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

class StalledServerTest : public WorkerTest, public ::testing::WithParamInterface<StallCase> {
  protected:
    // file matters only for the silent socket. The two stall routes have fixed paths, and the
    // client can't tell the difference.
    std::string stalledUrl(const std::string& file) const {
        switch (GetParam().stall) {
        case Stall::SilentSocket:
            return silent.url("https", "/" + file);
        case Stall::BeforeHeaders:
            return server.url("/stall-before-headers");
        case Stall::AfterHeaders:
            return server.url("/stall-after-headers");
        }
        return {};
    }
};

TEST_P(StalledServerTest, TextFetchEndsWithAnErrorAndTheMirrorCountsAsDown) {
    const std::string url = stalledUrl("server_status.txt");
    std::string answer;
    ASSERT_TRUE(endsByItself([&] { answer = quick.fetchText(url); })) << "the request hangs";
    EXPECT_TRUE(IsErrorText(answer)) << answer;
    // The error text goes in exactly as a status file's content would, so a mirror that stalls
    // needs no special treatment by the caller.
    EXPECT_FALSE(MirrorIsUp(answer));
    // The worker takes the next command as usual.
    EXPECT_EQ(quick.fetchText(server.url("/text")), "first line\nsecond line");
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledServerTest,
                         ::testing::Values(StallCase{"silent socket", Stall::SilentSocket},
                                           StallCase{"before headers", Stall::BeforeHeaders},
                                           StallCase{"after headers", Stall::AfterHeaders}),
                         RowNames([](const StallCase& c) { return c.name; }));

TEST_F(WorkerTest, AProbeOfAServerThatNeverAnswersFails) {
    Result<long> r = Failure{};
    ASSERT_TRUE(endsByItself([&] { r = quick.probe(silent.url("https", "/")); }));
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.message().empty());
}

TEST_F(WorkerTest, AFileDownloadThatStallsFailsAndLeavesNoFile) {
    const std::string path = dir.file("pm4.jpg");
    // Starts as true so that the check below passes only if the request really ran and failed.
    bool ok = true;
    ASSERT_TRUE(
        endsByItself([&] { ok = quick.fetchFile(server.url("/stall-after-headers"), path).ok(); }));
    EXPECT_FALSE(ok);
    // Lists the whole folder instead of testing for pm4.jpg, so that a leftover temporary file
    // under any name is noticed too.
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"log.txt"});
}

// Text answers are capped; the cap is on the bytes, declared or not.
struct TextSize {
    std::string name;
    size_t bytes;
    bool declared; // with a Content-Length
    bool accepted;
};

void PrintTo(const TextSize& c, std::ostream* os) {
    *os << c.name;
}

class TextAnswerSizeTest : public WorkerTest, public ::testing::WithParamInterface<TextSize> {};

TEST_P(TextAnswerSizeTest, AnswersPastTheCapAreRefusedWithoutReadingThem) {
    const TextSize& c = GetParam();
    const std::string answer = fetchText(server.url("/body?bytes=" + std::to_string(c.bytes) +
                                                    "&declared=" + (c.declared ? "1" : "0")));
    if (c.accepted) {
        // The body is nothing but the letter b, so trimming and line joining take nothing away and
        // the size must match to the byte.
        EXPECT_EQ(answer.size(), c.bytes);
        return;
    }
    // Cut to 80 characters because a wrongly accepted answer would print megabytes.
    EXPECT_TRUE(IsErrorText(answer)) << answer.substr(0, 80);
    EXPECT_NE(answer.find("too large"), std::string::npos) << answer.substr(0, 80);
    // The transfer stopped near the cap instead of reading the whole answer
    // (what the server sent includes the socket buffers in between).
    EXPECT_LT(bodyBytesSent.load(), MaxTextAnswerBytes + 12u * 1024 * 1024) << "bytes sent";
}

constexpr size_t Cap = static_cast<size_t>(MaxTextAnswerBytes);
constexpr size_t FiftyMegabytes = 50u * 1000 * 1000;

// The cap itself is accepted and one byte more is not. The undeclared rows show that received
// bytes are counted, since no header announces their size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TextAnswerSizeTest,
    ::testing::Values(TextSize{"exactly the cap", Cap, true, true},
                      TextSize{"exactly the cap undeclared", Cap, false, true},
                      TextSize{"one byte over undeclared", Cap + 1, false, false},
                      TextSize{"50 MB declared", FiftyMegabytes, true, false},
                      TextSize{"50 MB undeclared", FiftyMegabytes, false, false}),
    RowNames([](const TextSize& c) { return c.name; }));

TEST_F(WorkerTest, FetchFileStoresTheBodyAndReportsSuccess) {
    EXPECT_TRUE(worker.fetchFile(server.url("/file.bin"), dir.file("homescreen.jpg")).ok());
    EXPECT_EQ(readFile(dir.file("homescreen.jpg")), std::string(5000, '\x7f'));
}

TEST_F(WorkerTest, FetchFileHasNoTextCap) {
    const std::string path = dir.file("pl4_man.zip");
    // Without the declared parameter the route sends chunks. The size is one byte more than a text
    // answer may have, and here the larger default limit of fetchFile applies.
    EXPECT_TRUE(worker.fetchFile(server.url("/body?bytes=" + std::to_string(Cap + 1)), path).ok());
    EXPECT_EQ(fs::file_size(path), Cap + 1);
}

// A picture or an archive past its cap stops as soon as it passes, declared
// or not, and nothing lands at the path.
TEST_F(WorkerTest, FetchFileStopsAtItsCap) {
    constexpr std::int64_t FileCap = 100'000;
    for (const char* declared : {"0", "1"}) {
        const std::string path = dir.file(std::string("pm4-") + declared + ".jpg");
        // Both rounds share the counter, so it is reset before each; otherwise the second would be
        // judged by the bytes of the first as well.
        bodyBytesSent = 0;
        const Status r = worker.fetchFile(
            server.url("/body?bytes=50000000&declared=" + std::string(declared)), path, FileCap);
        EXPECT_EQ(r.code(), ErrorCode::TooLarge) << declared << ": " << r.message();
        EXPECT_EQ(r.message(), "Response too large: more than 100000 bytes");
        EXPECT_FALSE(fs::exists(path)) << declared;
        EXPECT_LT(bodyBytesSent.load(), 50'000'000u) << "the transfer stopped early";
    }
    // The limit is inclusive: 100000 bytes are stored, in line with the message's "more than
    // 100000 bytes".
    EXPECT_TRUE(
        worker.fetchFile(server.url("/body?bytes=100000"), dir.file("pm4.jpg"), FileCap).ok())
        << "exactly the cap";
}

TEST_F(WorkerTest, FetchFileFailuresSayWhatKindTheyAre) {
    const Status refused =
        worker.fetchFile("https://127.0.0.1:1/pl4_man.zip", dir.file("pl4_man.zip"));
    EXPECT_EQ(refused.code(), ErrorCode::Network) << refused.message();

    // The server has the file, but the target folder does not exist. fetchFile doesn't create it
    // and reports a disk failure, not a network one.
    EXPECT_EQ(worker.fetchFile(server.url("/file.bin"), dir.file("no/such/folder/file.bin")).code(),
              ErrorCode::Disk);

    // An error page is not the file: nothing is stored, the status is told.
    const Status missing = worker.fetchFile(server.url("/missing"), dir.file("pm4.jpg"));
    EXPECT_EQ(missing.code(), ErrorCode::HttpStatus);
    EXPECT_EQ(missing.message(), "The server answered 404 (Not Found)");
    EXPECT_FALSE(fs::exists(dir.file("pm4.jpg")));
}

struct StatusWording {
    long status;
    std::string text;
};

// Calls the wording function directly. The 404 and 302 texts here are the same ones the fetch
// tests expect from a real answer.
TEST(HttpStatusTextTest, AnErrorStatusIsToldWithItsStandardPhrase) {
    const StatusWording cases[] = {
        {500, "The server answered 500 (Internal Server Error)"},
        {502, "The server answered 502 (Bad Gateway)"},
        {503, "The server answered 503 (Service Unavailable)"},
        {404, "The server answered 404 (Not Found)"},
        {403, "The server answered 403 (Forbidden)"},
        {401, "The server answered 401 (Unauthorized)"},
        {429, "The server answered 429 (Too Many Requests)"},
        {302, "The server answered 302 (Found)"},
        {599, "The server answered 599"}, // no standard phrase: the code alone
        {418, "The server answered 418"},
    };
    for (const StatusWording& c : cases)
        EXPECT_EQ(HttpStatusText(c.status), c.text);
}

TEST_F(WorkerTest, ABrokenDownloadLeavesTheOldFileAndNoTemporaryFile) {
    // A folder of its own, so that the listing at the end isn't mixed with log.txt.
    fs::create_directory(dir.file("cache"));
    const std::string path = dir.file("cache/pm4.jpg");
    writeFile(path, "old picture");
    // The server announces 200000 bytes and drops the connection after 70000. The old picture can
    // survive only if the new bytes go to another name until the body is complete.
    EXPECT_FALSE(
        worker.fetchFile(server.url("/body?bytes=200000&declared=1&cut=70000"), path).ok());
    EXPECT_EQ(readFile(path), "old picture");
    EXPECT_EQ(NamesIn(dir.file("cache")), std::vector<std::string>{"pm4.jpg"});
}

TEST(WorkerProgressTest, SpeedAndPercentComeFromTheBlocksAndTheClock) {
    TempDir dir;
    Log log;
    // Time moves only when the test changes now, so the speed can be checked exactly.
    ManualClock clock{1000};
    TbxDLThread worker{log, HttpClientSettings{Agent, "", 25}, clock};

    // Setup: the first block marks the start of the transfer.
    EXPECT_TRUE(worker.onBlock(10000, 1000));
    EXPECT_EQ(worker.progress().speed, 0);

    // Action: 200 ms later 6000 of 10000 bytes are in.
    clock.now += 200;
    EXPECT_TRUE(worker.onBlock(10000, 6000));

    // Verify
    WorkerProgress p = worker.progress();
    // All 6000 bytes received count, including the 1000 of the first block, over the 200 ms since
    // that block: 6000 / 200 = 30. Counting only the bytes after the first block would give 25.
    EXPECT_EQ(p.speed, 30); // bytes per millisecond
    EXPECT_FLOAT_EQ(p.completion, 60.0f);
    EXPECT_EQ(p.max, 10000);
    EXPECT_EQ(p.currentBytes, 6000);

    // A run whose token is cancelled aborts its transfer at the next block.
    std::promise<bool> goesOn;
    worker.setRunner([&](TbxDLThread& w) { goesOn.set_value(w.onBlock(10000, 7000)); });
    worker.start();
    CancelToken cancel;
    // Cancelled before the run starts, so the very first block inside the runner has to return
    // false.
    cancel.cancel();
    // An ASSERT, because if the run were not started nothing would set the promise and get() below
    // would wait forever.
    ASSERT_TRUE(worker.startRun({}, cancel, {}));
    EXPECT_FALSE(goesOn.get_future().get()) << "a cancel aborts the transfer";
}

TEST_F(WorkerTest, ADownloadGoesToDiskAsItArrivesAndACancelRemovesIt) {
    fs::create_directory(dir.file("cache"));
    const std::string path = dir.file("cache/slow.bin");
    std::atomic<bool> partOnDisk{false};
    std::atomic<bool> finalNameEarly{false};
    // Runs beside the download because fetchFile blocks the test's thread. It looks every 5 ms, up
    // to 1000 times, and cancels in either case, so the download ends even if no partial file is
    // ever seen.
    std::thread canceller([&] {
        // Setup: bytes of the running download reach the disk, beside the
        // final name, before the transfer is over.
        for (int i = 0; i < 1000 && !partOnDisk; ++i) {
            for (const auto& entry : fs::directory_iterator(dir.file("cache"))) {
                if (entry.path().filename() == "slow.bin")
                    finalNameEarly = true;
                else if (entry.is_regular_file() && entry.file_size() >= 2000)
                    partOnDisk = true;
            }
            std::this_thread::sleep_for(5ms);
        }
        worker.cancel();
    });
    EXPECT_EQ(worker.fetchFile(server.url("/slow"), path).code(), ErrorCode::Cancelled);
    // The thread writes to local variables of this test, so it is joined before they are read.
    canceller.join();
    EXPECT_TRUE(partOnDisk) << "the body was held in memory";
    EXPECT_FALSE(finalNameEarly) << "a half-written file carried the final name";
    // The server had not sent all its blocks, so the transfer was cut short and did not simply
    // finish.
    EXPECT_LT(slowBlocks.load(), 1000);
    EXPECT_TRUE(NamesIn(dir.file("cache")).empty()) << "the partial file is removed";
}

// The pool answers a request made after stop() with a failure. If it dropped the request instead,
// wait() would return "no answer" after 30 seconds.
TEST_F(WorkerTest, ARequestToAStoppedPoolFailsAtOnce) {
    worker.stop();
    EXPECT_EQ(worker.fetchText(server.url("/text")), "ERROR: The request pool is not running");
}

// The address rewrite before every request.
struct Rewrite {
    std::string name;
    std::string url;
    std::string sent;
};

void PrintTo(const Rewrite& c, std::ostream* os) {
    *os << c.name;
}

class ToHttpsTest : public ::testing::TestWithParam<Rewrite> {};

TEST_P(ToHttpsTest, EveryPlainSchemeBecomesHttps) {
    EXPECT_EQ(ToHttps(GetParam().url), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ToHttpsTest,
    ::testing::Values(Rewrite{"lower case", "http://a/b", "https://a/b"},
                      Rewrite{"upper case", "HTTP://a/b", "https://a/b"},
                      Rewrite{"mixed case twice", "hTtP://a/?next=Http://b",
                              "https://a/?next=https://b"},
                      Rewrite{"already https", "https://a/http:/b", "https://a/http:/b"},
                      Rewrite{"upper case https", "HTTPS://a/b", "HTTPS://a/b"},
                      Rewrite{"other scheme", "ftp://a/b", "ftp://a/b"}, Rewrite{"empty", "", ""}),
    RowNames([](const Rewrite& c) { return c.name; }));

} // namespace
