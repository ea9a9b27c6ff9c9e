#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/TbxDLThread.h"

#include "HttpsTestServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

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
        server.start();
        ASSERT_TRUE(log.open(dir.file("log.txt")));
        worker.start();
    }

    std::string fetchText(const std::string& url) { return worker.fetchText(url); }

    std::atomic<int> slowBlocks{0};
    HttpsTestServer server;
    TempDir dir;
    Log log;
    TbxDLThread worker{log, HttpClientSettings{"Brennox PM4 1.2.7", HttpsTestServer::caFile(), 25}};
};

TEST_F(WorkerTest, TextIsJoinedWithLineFeedsAndTrimmed) {
    EXPECT_EQ(fetchText(server.url("/text")), "first line\nsecond line");
    EXPECT_EQ(worker.command(), cmdIdle);
}

TEST_F(WorkerTest, AnHttpErrorStatusStillReturnsItsBody) {
    EXPECT_EQ(fetchText(server.url("/missing")), "not here");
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
    std::string result = fetchText(url);
    EXPECT_EQ(result.rfind("ERROR: ", 0), 0u) << result;
    EXPECT_GT(Trim(result).size(), std::string("ERROR:").size()) << "the message says why";
}

TEST_F(WorkerTest, AnUntrustedCertificateIsAFailure) {
    TbxDLThread strict{log, HttpClientSettings{"Brennox PM4 1.2.7", "", 25}};
    strict.start();
    const std::string result = strict.fetchText(server.url("/text"));
    EXPECT_EQ(result.rfind("ERROR: ", 0), 0u) << result;
}

TEST_F(WorkerTest, PlainHttpAddressesAreSentOverTls) {
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/text";
    EXPECT_EQ(fetchText(url), "first line\nsecond line");
}

TEST_F(WorkerTest, ProbeReportsTheHeadStatusOrMinusOne) {
    struct Case {
        std::string path;
        int status;
    } cases[] = {{"/text", 200}, {"/missing", 404}};
    for (const Case& c : cases) {
        ProbeResult r = worker.probe(server.url(c.path));
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.error, "");
    }
    ProbeResult r = worker.probe("https://127.0.0.1:1/");
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(r.error.empty());
}

TEST_F(WorkerTest, RedirectsAreFollowedOnlyWhenSwitchedOnAndTheSwitchIsKept) {
    EXPECT_EQ(fetchText(server.url("/redirect")), ""); // off until Connect switches it on
    worker.resetForConnect();
    EXPECT_EQ(fetchText(server.url("/redirect")), "first line\nsecond line");
    EXPECT_EQ(fetchText(server.url("/redirect")), "first line\nsecond line");
}

TEST_F(WorkerTest, FetchFileStoresTheBodyAndReportsSuccess) {
    EXPECT_TRUE(worker.fetchFile(server.url("/file.bin"), dir.file("homescreen.jpg"), 20ms));
    EXPECT_EQ(readFile(dir.file("homescreen.jpg")), std::string(5000, '\x7f'));
    EXPECT_EQ(worker.LastAction(), "");
    EXPECT_EQ(worker.progress().max, 0);
}

TEST_F(WorkerTest, FetchFileFailuresAreLoggedAndReported) {
    EXPECT_FALSE(worker.fetchFile("https://127.0.0.1:1/pl4_man.zip", dir.file("pl4_man.zip")));
    auto lines = log.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("DLD ERROR CMD=1: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" @ Downloading..."), std::string::npos) << lines[0];

    EXPECT_FALSE(worker.fetchFile(server.url("/file.bin"), dir.file("no/such/folder/file.bin")));
}

// A clock the test moves by hand.
class ManualClock final : public Clock {
  public:
    [[nodiscard]] std::int64_t nowMs() const override { return now; }
    std::int64_t now = 1000;
};

TEST(WorkerProgressTest, SpeedAndPercentComeFromTheBlocksAndTheClock) {
    TempDir dir;
    Log log;
    ManualClock clock;
    TbxDLThread worker{log, HttpClientSettings{"Brennox PM4 1.2.7", "", 25}, clock};

    // Setup: the first block marks the start of the transfer.
    EXPECT_TRUE(worker.onBlock(10000, 1000));
    EXPECT_EQ(worker.progress().speed, 0);

    // Action: 200 ms later 6000 of 10000 bytes are in.
    clock.now += 200;
    EXPECT_TRUE(worker.onBlock(10000, 6000));

    // Verify
    WorkerProgress p = worker.progress();
    EXPECT_EQ(p.speed, 30); // bytes per millisecond
    EXPECT_FLOAT_EQ(p.completion, 60.0f);
    EXPECT_EQ(p.max, 10000);
    EXPECT_EQ(p.currentBytes, 6000);

    worker.cancel();
    EXPECT_FALSE(worker.onBlock(10000, 7000)) << "a cancel aborts the transfer";
}

TEST_F(WorkerTest, CancelAbortsARunningDownload) {
    std::thread canceller([this] {
        while (slowBlocks < 3)
            std::this_thread::sleep_for(5ms);
        worker.cancel();
    });
    EXPECT_FALSE(worker.fetchFile(server.url("/slow"), dir.file("slow.bin")));
    canceller.join();
    EXPECT_EQ(worker.LastAction(), "Cancelled Download");
    EXPECT_LT(slowBlocks.load(), 1000);
    // The cancel was for that download only: the next request goes through.
    EXPECT_EQ(fetchText(server.url("/text")), "first line\nsecond line");
}

TEST_F(WorkerTest, StopEndsTheThreadAndWaitsReturn) {
    worker.stop();
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.fetchText(server.url("/text")).rfind("ERROR: ", 0), 0u); // no hang
}

} // namespace
