#include "app/Log.h"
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

    std::string fetchText(const std::string& url) {
        worker.dldURL = url;
        worker.post(cmdFetchText);
        worker.waitIdle();
        return worker.dldResult;
    }

    std::atomic<int> slowBlocks{0};
    HttpsTestServer server;
    TempDir dir;
    Log log;
    TbxDLThread worker{log, HttpClientSettings{"Brennox PM4 1.2.7", HttpsTestServer::caFile(), 25}};
};

TEST_F(WorkerTest, TextIsJoinedWithLineFeedsAndTrimmed) {
    EXPECT_EQ(fetchText(server.url("/text")), "first line\nsecond line");
    EXPECT_EQ(worker.LastError, "");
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
    EXPECT_FALSE(worker.LastError.empty());
    EXPECT_EQ(result, "ERROR: " + worker.LastError);
}

TEST_F(WorkerTest, AnUntrustedCertificateIsAFailure) {
    TbxDLThread strict{log, HttpClientSettings{"Brennox PM4 1.2.7", "", 25}};
    strict.start();
    strict.dldURL = server.url("/text");
    strict.post(cmdFetchText);
    strict.waitIdle();
    EXPECT_EQ(strict.dldResult.rfind("ERROR: ", 0), 0u) << strict.dldResult;
}

TEST_F(WorkerTest, PlainHttpAddressesAreSentOverTls) {
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/text";
    EXPECT_EQ(fetchText(url), "first line\nsecond line");
    EXPECT_EQ(worker.dldURL, server.url("/text"));
}

TEST_F(WorkerTest, ProbeReportsTheHeadStatusOrMinusOne) {
    struct Case {
        std::string path;
        int status;
    } cases[] = {{"/text", 200}, {"/missing", 404}};
    for (const Case& c : cases) {
        worker.dldURL = server.url(c.path);
        worker.post(cmdProbe);
        worker.waitIdle();
        EXPECT_EQ(worker.LastHTTPStatus.load(), c.status) << c.path;
        EXPECT_EQ(worker.LastError, "");
    }
    worker.dldURL = "https://127.0.0.1:1/";
    worker.post(cmdProbe);
    worker.waitIdle();
    EXPECT_EQ(worker.LastHTTPStatus.load(), -1);
    EXPECT_FALSE(worker.LastError.empty());
    EXPECT_EQ(worker.dldResult, "ERROR: " + worker.LastError);
}

TEST_F(WorkerTest, RedirectsAreFollowedOnlyWhenSwitchedOnAndTheSwitchIsKept) {
    worker.setFollowRedirects(false);
    EXPECT_EQ(fetchText(server.url("/redirect")), "");
    worker.setFollowRedirects(true);
    EXPECT_EQ(fetchText(server.url("/redirect")), "first line\nsecond line");
    EXPECT_EQ(fetchText(server.url("/redirect")), "first line\nsecond line");
}

TEST_F(WorkerTest, FetchFileStoresTheBodyAndReportsSuccess) {
    worker.dldURL = server.url("/file.bin");
    worker.dldStore = dir.file("homescreen.jpg");
    worker.post(cmdFetchFile);
    worker.waitIdle(20ms);
    EXPECT_TRUE(worker.dldOK.load());
    EXPECT_EQ(readFile(dir.file("homescreen.jpg")), std::string(5000, '\x7f'));
    EXPECT_EQ(worker.LastAction(), "");
    EXPECT_EQ(worker.dldMax.load(), 0);
}

TEST_F(WorkerTest, FetchFileFailuresAreLoggedAndReported) {
    worker.dldURL = "https://127.0.0.1:1/pl4_man.zip";
    worker.dldStore = dir.file("pl4_man.zip");
    worker.post(cmdFetchFile);
    worker.waitIdle();
    EXPECT_FALSE(worker.dldOK.load());
    auto lines = log.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("DLD ERROR CMD=1: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" @ Downloading..."), std::string::npos) << lines[0];

    worker.dldURL = server.url("/file.bin");
    worker.dldStore = dir.file("no/such/folder/file.bin");
    worker.post(cmdFetchFile);
    worker.waitIdle();
    EXPECT_FALSE(worker.dldOK.load());
}

TEST_F(WorkerTest, WithoutContentLengthProgressIsMeasuredAgainstTheDeclaredSize) {
    worker.dldSize = 8; // kB: 8000 bytes expected, 4000 arrive
    std::string text = fetchText(server.url("/chunked"));
    EXPECT_EQ(text.size(), 4000u);
    EXPECT_EQ(worker.dldMax.load(), 8000);
    EXPECT_FLOAT_EQ(worker.dldCompletion.load(), 50.0f);
    EXPECT_EQ(worker.CurrentBytes.load(), 4000);

    worker.dldSize = 0; // nothing declared either: the percentage stays 0
    fetchText(server.url("/chunked"));
    EXPECT_FLOAT_EQ(worker.dldCompletion.load(), 0.0f);
}

TEST_F(WorkerTest, CancelAbortsARunningDownload) {
    worker.dldURL = server.url("/slow");
    worker.dldStore = dir.file("slow.bin");
    worker.post(cmdFetchFile);
    while (slowBlocks < 3)
        std::this_thread::sleep_for(5ms);
    worker.dldCancel = true;
    worker.waitIdle();
    EXPECT_FALSE(worker.dldOK.load());
    EXPECT_EQ(worker.LastAction(), "Cancelled Download");
    EXPECT_LT(slowBlocks.load(), 1000);
    // The cancel was for that download only: the next request goes through.
    EXPECT_EQ(fetchText(server.url("/text")), "first line\nsecond line");
}

TEST_F(WorkerTest, StopEndsTheThreadAndWaitsReturn) {
    worker.stop();
    EXPECT_FALSE(worker.running());
    worker.post(cmdFetchText);
    worker.waitIdle(); // must not hang on a worker that is gone
}

} // namespace
