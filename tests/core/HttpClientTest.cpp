#include "engine/http/HttpClient.h"

#include "engine/http/CurlShare.h"

#include "HttpsTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::engine;

namespace {

// The client's own contract, which the worker's text fetches and file
// downloads build on: a cap that holds before the body is read, and a sink
// that can stop the transfer.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ?bytes=N of body, with a Content-Length when declared=1.
        server.server().Get("/body", [this](const httplib::Request& req, httplib::Response& res) {
            const size_t total = std::stoull(req.get_param_value("bytes"));
            auto provide = [this, total](size_t offset, httplib::DataSink& sink) {
                static const std::string block(16 * 1024, 'b');
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                const size_t n = std::min(block.size(), total - offset);
                if (!sink.write(block.data(), n))
                    return false;
                sent += n;
                return true;
            };
            if (req.get_param_value("declared") == "1")
                res.set_content_provider(total, "application/octet-stream",
                                         [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                             return provide(offset, sink);
                                         });
            else
                res.set_chunked_content_provider("application/octet-stream", provide);
        });
        server.start();
    }

    HttpClient::GetRequest body(size_t bytes, bool declared) {
        HttpClient::GetRequest request;
        request.url = server.url("/body?bytes=" + std::to_string(bytes) +
                                 "&declared=" + (declared ? "1" : "0"));
        request.sink = [this](std::string_view block) {
            received += block.size();
            return true;
        };
        return request;
    }

    std::atomic<size_t> sent{0};
    size_t received = 0;
    HttpsTestServer server;
    HttpClient client{HttpClientSettings{"Brennox PM4 1.2.7", HttpsTestServer::caFile(), 25}};
};

TEST_F(HttpClientTest, ADeclaredLengthPastTheCapIsRefusedBeforeAnyOfTheBody) {
    HttpClient::GetRequest request = body(500'000, true);
    request.maxBodyBytes = 100'000;
    const HttpResult r = client.get(request);
    EXPECT_EQ(r.code(), ErrorCode::TooLarge);
    EXPECT_NE(r.message().find("too large"), std::string::npos) << r.message();
    EXPECT_EQ(received, 0u);
}

TEST_F(HttpClientTest, AnUndeclaredLengthIsCutOffAtTheCap) {
    HttpClient::GetRequest request = body(500'000, false);
    request.maxBodyBytes = 100'000;
    const HttpResult r = client.get(request);
    EXPECT_EQ(r.code(), ErrorCode::TooLarge);
    EXPECT_LE(received, 100'000u) << "the sink never holds more than the cap";
}

TEST_F(HttpClientTest, AnAnswerAtTheCapIsWhole) {
    HttpClient::GetRequest request = body(100'000, false);
    request.maxBodyBytes = 100'000;
    const HttpResult r = client.get(request);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(received, 100'000u);
    EXPECT_EQ(r.value().received, 100'000);
    EXPECT_EQ(r.value().status, 200);
}

TEST_F(HttpClientTest, ASinkThatFailsStopsTheTransfer) {
    const size_t total = 50u * 1000 * 1000;
    HttpClient::GetRequest request = body(total, true);
    int calls = 0;
    request.sink = [&calls](std::string_view) { return ++calls < 2; };
    const HttpResult r = client.get(request);
    EXPECT_EQ(r.code(), ErrorCode::Cancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_LT(sent.load(), total / 2) << "the server was read to the end";
    // The client is usable again at once.
    EXPECT_TRUE(client.get(body(1000, true)).ok());
}

TEST(HttpClient, OnlyAPathNamesABuiltInCaBundle) {
    EXPECT_FALSE(NamesCaBundle(nullptr)) << "libcurl built without a default bundle";
    EXPECT_FALSE(NamesCaBundle("")) << "an empty path";
    EXPECT_TRUE(NamesCaBundle("/etc/ssl/certs/ca-certificates.crt"));
}

// Clients on several threads share one set of TLS sessions and name
// lookups, as the request pool and the worker do: every request still
// arrives whole (and under TSan, the share's locks keep them apart).
TEST_F(HttpClientTest, ClientsOnSeveralThreadsShareTheirSessions) {
    HttpClientSettings shared{"Brennox PM4 1.2.7", HttpsTestServer::caFile(), 25};
    shared.share = CurlShare::Create();
    ASSERT_TRUE(shared.share);
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            HttpClient own{shared};
            for (int i = 0; i < 4; ++i) {
                std::size_t got = 0;
                HttpClient::GetRequest request;
                request.url = server.url("/body?bytes=50000&declared=1");
                request.sink = [&got](std::string_view block) {
                    got += block.size();
                    return true;
                };
                const HttpResult r = own.get(request);
                if (r.ok() && r.value().status == 200 && got == 50'000)
                    ++whole;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(whole.load(), 12);
}

} // namespace
