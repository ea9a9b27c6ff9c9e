/*
 * Runs HttpClient against a local HTTPS server and checks the size cap, the sink's power to stop a
 * transfer, the choice of trusted CAs and the sharing of TLS state between threads. The fixture's
 * /body route produces as many bytes as the query asks for, with or without a Content-Length, and
 * counts what it managed to send, while the request's sink counts what arrived. Comparing the two
 * counts shows where a transfer was cut off. The CA tests build their own scratch folders and,
 * where they connect, their own server and clients.
 */
#include "engine/http/HttpClient.h"

#include "engine/http/CurlShare.h"

#include "HttpsTestServer.h"
#include "LocalCa.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
    // The route is registered before the server starts, because httplib's threads look handlers up
    // while it is serving.
    void SetUp() override {
        // ?bytes=N of body, with a Content-Length when declared=1.
        server.server().Get("/body", [this](const httplib::Request& req, httplib::Response& res) {
            const size_t total = std::stoull(req.get_param_value("bytes"));
            // One provider serves both forms of the answer. It is copied into the response and
            // runs after this handler has returned, so it holds total by value.
            auto provide = [this, total](size_t offset, httplib::DataSink& sink) {
                static const std::string block(16 * 1024, 'b');
                // Reaching total ends a chunked answer through done(); without that call the
                // client would go on waiting for a last chunk.
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                // The last block is cut to what is left: for 100,000 bytes, six blocks of 16,384
                // make 98,304 and the seventh is 1,696 bytes.
                const size_t n = std::min(block.size(), total - offset);
                if (!sink.write(block.data(), n))
                    return false;
                // Counted only after the write was accepted, so a client that hung up does not
                // raise the figure.
                sent += n;
                return true;
            };
            // A chunked answer carries no Content-Length, so the client cannot know the size
            // before the body ends.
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

    // Builds a request for the /body route whose sink adds to received. The cap stays at its
    // default until the test sets maxBodyBytes, and received is not reset between two requests of
    // one test.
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

    // Written by the server's threads while the test reads it, hence atomic.
    std::atomic<size_t> sent{0};
    size_t received = 0;
    HttpsTestServer server;
    HttpClient client{HttpClientSettings{"Brennox PM4 1.2.7", HttpsTestServer::caFile(), 25}};
};

// The Content-Length of 500,000 is already past the cap of 100,000, so the refusal must come from
// the headers and the sink must not be called with any data.
TEST_F(HttpClientTest, ADeclaredLengthPastTheCapIsRefusedBeforeAnyOfTheBody) {
    HttpClient::GetRequest request = body(500'000, true);
    request.maxBodyBytes = 100'000;
    const HttpResult r = client.get(request);
    EXPECT_EQ(r.code(), ErrorCode::TooLarge);
    EXPECT_NE(r.message().find("too large"), std::string::npos) << r.message();
    EXPECT_EQ(received, 0u);
}

// With no length to go by, the client has to count. The cap falls inside the server's seventh
// block, between 98,304 and 114,688 bytes, so stopping at block borders would not be enough.
TEST_F(HttpClientTest, AnUndeclaredLengthIsCutOffAtTheCap) {
    HttpClient::GetRequest request = body(500'000, false);
    request.maxBodyBytes = 100'000;
    const HttpResult r = client.get(request);
    EXPECT_EQ(r.code(), ErrorCode::TooLarge);
    EXPECT_LE(received, 100'000u) << "the sink never holds more than the cap";
}

// The cap is inclusive: a body of exactly maxBodyBytes succeeds. The body is chunked, so this is
// the counting check and not the one on the headers.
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
    // Accepts the first block and refuses the second. A count of exactly 2 afterwards shows that
    // the sink is not called again once it has said no.
    request.sink = [&calls](std::string_view) { return ++calls < 2; };
    const HttpResult r = client.get(request);
    EXPECT_EQ(r.code(), ErrorCode::Cancelled);
    EXPECT_EQ(calls, 2);
    // The body is 50 million bytes so that socket buffers cannot swallow half of it. A count below
    // 25 million means that the transfer really ended early.
    EXPECT_LT(sent.load(), total / 2) << "the server was read to the end";
    // The client is usable again at once.
    EXPECT_TRUE(client.get(body(1000, true)).ok());
}

TEST(HttpClient, OnlyAPathNamesABuiltInCaBundle) {
    EXPECT_FALSE(NamesCaBundle(nullptr)) << "libcurl built without a default bundle";
    EXPECT_FALSE(NamesCaBundle("")) << "an empty path";
    EXPECT_TRUE(NamesCaBundle("/etc/ssl/certs/ca-certificates.crt"));
}

// Puts a CA's certificate into folder under its subject-hash name, as
// update-ca-certificates does for the system's CAs.
void AddHashed(const std::string& folder, const std::string& caPem) {
    // caPem is the path of a PEM file, not its text. A failed ASSERT here returns from this helper
    // only, so the caller has to check the folder's use itself.
    std::FILE* in = std::fopen(caPem.c_str(), "r");
    ASSERT_NE(in, nullptr);
    X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    ASSERT_NE(cert, nullptr);
    char name[16];
    // OpenSSL looks a CA up in a folder by the hash of its subject, as eight hex digits, a dot and
    // a running number. That is 10 characters and the terminator, which fit in name.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    std::filesystem::copy_file(caPem, folder + "/" + name);
}

// A folder counts as soon as one name in it has the form of a hashed certificate, whatever else
// lies beside it. The files hold just "x", so the choice rests on names and not on contents.
TEST(HttpClient, OnlyAFolderOfHashedNamesReplacesTheBundle) {
    TempDir hashed, crlsOnly, plain, empty;
    std::ofstream(hashed.file("5ad8a5d6.0")) << "x";
    std::ofstream(hashed.file("ca-certificates.crt")) << "x";
    // The "r" after the dot marks a revocation list, which gives no CA to trust.
    std::ofstream(crlsOnly.file("5ad8a5d6.r0")) << "x";
    std::ofstream(plain.file("readme.txt")) << "x";
    // Near misses: this name has no number after the dot, and the next has an "x" among its hex
    // digits.
    std::ofstream(plain.file("5ad8a5d6.")) << "x";
    std::ofstream(plain.file("5ad8a5dx.0")) << "x";
    const std::string missing = empty.file("gone");
    const struct {
        const char* bundle;
        std::string folder;
        bool chosen;
        bool hasBundle;
    } cases[] = {
        {"/etc/ssl/certs/ca-certificates.crt", hashed.path(), true, true},
        {nullptr, hashed.path(), true, false},
        {"/etc/ssl/certs/ca-certificates.crt", crlsOnly.path(), false, true},
        {"/etc/ssl/certs/ca-certificates.crt", plain.path(), false, true},
        {"/etc/ssl/certs/ca-certificates.crt", empty.path(), false, true},
        {"", missing, false, false},
        {nullptr, "", false, false},
    };
    // An empty folder in the table is passed as a null pointer, as when no folder is configured. A
    // folder that is not chosen must come back as an empty string.
    for (const auto& c : cases) {
        const SystemCas cas =
            ChooseSystemCas(c.bundle, c.folder.empty() ? nullptr : c.folder.c_str());
        EXPECT_EQ(cas.folder, c.chosen ? c.folder : "") << c.folder;
        EXPECT_EQ(cas.hasBundle, c.hasBundle) << (c.bundle ? c.bundle : "(none)");
    }
}

// The configured CA file is trusted beside the system's CAs, never instead
// of them, and nothing else is trusted: a server is reached exactly when its
// CA is among the system's or is the configured one.
TEST(HttpClient, TheConfiguredCaIsAddedToTheSystemsCas) {
    HttpsTestServer server;
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    server.start();
    TempDir otherCaDir;
    // This CA did not sign the server's certificate, so on its own it must not open the
    // connection.
    const std::string otherCa = localca::create(otherCaDir.path(), "Other Local Test CA").caCert;
    const std::string serverCa = HttpsTestServer::caFile();
    const struct {
        std::string inSystem;
        std::string configured;
        bool reached;
    } cases[] = {
        {serverCa, "", true},
        {serverCa, otherCa, true},
        {otherCa, serverCa, true},
        {otherCa, "", false},
        {otherCa, otherCa, false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no CA of an earlier case is still there to be found.
        TempDir system;
        AddHashed(system.path(), c.inSystem);
        HttpClientSettings settings{"Brennox PM4 1.2.7", c.configured, 25};
        // The null bundle leaves the hashed folder as the one source of system CAs.
        settings.systemCas = ChooseSystemCas(nullptr, system.path().c_str());
        // Shows that the scratch folder is in use. Without this check the cases that expect a
        // refusal could pass merely because no CA was found at all.
        ASSERT_EQ(settings.systemCas->folder, system.path());
        HttpClient client(settings);
        HttpClient::GetRequest request;
        request.url = server.url("/");
        std::string body;
        request.sink = [&body](std::string_view block) {
            body.append(block);
            return true;
        };
        const HttpResult r = client.get(request);
        const std::string what = std::string("system CA ") +
                                 (c.inSystem == serverCa ? "server's" : "other") +
                                 ", configured " +
                                 (c.configured.empty()         ? "none"
                                  : c.configured == serverCa ? "server's"
                                                             : "other");
        if (c.reached) {
            ASSERT_TRUE(r.ok()) << what << ": " << r.failure().message;
            EXPECT_EQ(body, "ok") << what;
        } else {
            ASSERT_FALSE(r.ok()) << what;
            // A certificate that does not verify is reported as a Network error, the same code as
            // other connection failures.
            EXPECT_EQ(r.code(), ErrorCode::Network) << what << ": " << r.failure().message;
        }
    }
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
            // Each thread has a client of its own; what they have in common is the share inside
            // the settings.
            HttpClient own{shared};
            for (int i = 0; i < 4; ++i) {
                std::size_t got = 0;
                HttpClient::GetRequest request;
                // The URL is written out instead of calling body(), whose sink adds to the
                // fixture's unguarded received from whichever thread runs it.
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
    // 3 threads with 4 requests each; the joins above make the count final.
    EXPECT_EQ(whole.load(), 12);
}

} // namespace
