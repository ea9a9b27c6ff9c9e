/*
 * Runs dev servers on loopback ports over a small content folder in a temporary directory and
 * checks what HTTPS clients get back; the settings builder, the option parser and the file opener
 * are also called directly. The Server fixture writes the folder, lets a test adjust the options
 * and starts the server, so a constructed fixture can be asked at once. Tests then change files
 * under the running server, hold connections open or edit the options, and judge the status, body
 * and request log. Parameterized suites either share one fixture, when their cases only read, or
 * build one for each case, when the case is a start option.
 */
#include "DevServer.h"
#include "AccountScript.h"
#include "ContentFolder.h"
#include "DevServerCli.h"
#include "ManagerConf.h"
#include "base/TextUtil.h"
#include "install/elevated/UpdateSignature.h"
#include "server/IniText.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::server;
using namespace pelorin::install;

namespace fs = std::filesystem;
using namespace devserver;

namespace {

// The TLS clients and the raw sockets connect to this address, and splitUrl expects it in the URLs
// it takes apart.
const char* const kHost = "127.0.0.1";

// A small content folder: two mirrors hold the package of the download
// script, mirror 0 does not, so the redirect shows which mirror was chosen.
void writeContent(const std::string& root) {
    // The second key holds an ampersand, an equals sign and a blank, so it survives a query only
    // when percent-encoded. The third account has an Answer in place of a name, and that text is
    // what a login with its key gets back.
    writeFile(root + "/accounts.ini",
              "[Ann]\nEID=TST1KEY-1\nName=Ann Example\nEmail=ann@example.com\n"
              "[Odd]\nEID=TST1a&b=c d\nName=Odd Key\nEmail=odd@example.com\n"
              "[Blocked]\nEID=TST1BLOCKED\nAnswer=Key blocked. Contact support.\n");
    // The prefix differs from the built-in one that ManagerConfTest expects without an override,
    // so a test can tell that this file was read.
    writeFile(root + "/manager.ini", "[Manager]\nEidPrefix=TST1\nSupportEmail=help@example.com\n");
    // The server has to fill in the braces with the addresses of its running mirrors. A test looks
    // for a brace left over in the answer.
    writeFile(root + "/locations.ini",
              "[Locations]\n1={MIRROR1}\n2={MIRROR2}\n[Priority]\nMode=1\n");
    writeFile(root + "/catalog.ini", "[P1]\nName=Product One\nManifest=M1\nStatus=OK\n");
    writeFile(root + "/manifests/M1.ini", "[General]\nVersion=7\n[Pkg]\nLocation=3:XYZ\nPID=77\n");
    // The section is the PID and the key the DID of a download command. The value is a path below
    // a mirror's folder, so PID=77 with DID=XYZ_7 leads to pkgs/Pkg.bxp4 on a mirror that holds
    // it.
    writeFile(root + "/downloads.ini", "[77]\nXYZ_7=pkgs/Pkg.bxp4\n");
    writeFile(root + "/static/pm4mac.ver", "1.2.7\n");
    writeFile(root + "/static/pl4_man.zip", "PK-not-really");
    writeFile(root + "/static/sub/page.html", "<p>page</p>");
    for (int i = 0; i < 3; ++i)
        writeFile(root + "/mirror" + std::to_string(i) + "/server_status.txt", "OK\n");
    // The two copies differ in their last byte, so a body shows which mirror it came from.
    writeFile(root + "/mirror1/pkgs/Pkg.bxp4", "package on mirror 1");
    writeFile(root + "/mirror2/pkgs/Pkg.bxp4", "package on mirror 2");
}

// A running dev server together with the folder it serves and the stream it logs to. Members are
// destroyed in reverse order, so the server goes first, while its log stream and its folder still
// exist; keep server_ declared last.
class Server {
  public:
    // Hands its arguments to the other constructor as an adjustment. The lambda may capture them
    // by reference because it is called before construction ends.
    explicit Server(std::array<MirrorState, 3> mirrors = {MirrorState::Up, MirrorState::Up,
                                                          MirrorState::Up},
                    unsigned rateKbps = 0)
        : Server([&](DevServerOptions& options) {
              options.mirrors = mirrors;
              options.rateKbps = rateKbps;
          }) {}

    // A server whose options are those of the test server changed by adjust.
    explicit Server(const std::function<void(DevServerOptions&)>& adjust) {
        // The folder is complete before the server starts. Tests that need other content write to
        // it afterwards, through dir().
        writeContent(dir_.file("content"));
        // This file lies beside the content folder, one level above it. It is the target of the
        // path escapes and links in later tests, and the word SECRET in an answer shows that it
        // leaked.
        writeFile(dir_.file("secret.txt"), "SECRET outside the content folder");
        DevServerOptions options;
        options.contentDir = dir_.file("content");
        options.stateDir = dir_.file("state");
        // Called after both folders are set, so an adjustment can read options.contentDir, and
        // before the server is made, since it gets its options there.
        adjust(options);
        server_ = std::make_unique<DevServer>(options, log_);
        std::string error;
        // A constructor cannot use the fatal gtest assertions, which return from the function they
        // stand in, so a failed start is thrown. No test body then runs against a server that is
        // not listening.
        if (!server_->start(error))
            throw std::runtime_error(error);
    }

    // Where a suite holds a Server pointer, the first star gives this fixture and the second the
    // DevServer, hence the double star in PathEscapeTest.
    DevServer& operator*() { return *server_; }
    DevServer* operator->() { return server_.get(); }
    const TempDir& dir() const { return dir_; }
    // The request lines, complete once the server has stopped.
    std::string stopAndTakeLog() {
        // Listener threads write to the same stream. Reading it before they have ended would be a
        // data race and could miss the last lines.
        server_->stop();
        return log_.str();
    }

    // Makes a client that trusts this server's own CA file and verifies the certificate against
    // it, so a request succeeds only over a properly checked connection. Targets stay unencoded
    // because the escape cases and the percent-encoded keys have to reach the server as they are
    // spelled. The client must not outlive the server it talks to if it is to get answers.
    std::unique_ptr<httplib::SSLClient> client(int port) {
        auto client = std::make_unique<httplib::SSLClient>(kHost, port);
        client->set_ca_cert_path(server_->caFile().c_str());
        client->enable_server_certificate_verification(true);
        client->set_url_encode(false); // targets are sent exactly as written
        client->set_connection_timeout(5);
        return client;
    }
    // Opens a new connection for the one request, so threads may call it side by side without
    // sharing a client. The result is empty when no answer came, which is why callers assert on it
    // before they read a status or a body.
    httplib::Result get(int port, const std::string& target, bool head = false) {
        auto c = client(port);
        return head ? c->Head(target.c_str()) : c->Get(target.c_str());
    }
    httplib::Result get(const std::string& target) { return get(server_->port(), target); }

  private:
    TempDir dir_;
    std::ostringstream log_;
    std::unique_ptr<DevServer> server_;
};

// One query and what its answer must look like. An empty string in the last three fields means
// that nothing is checked there, so a case cannot demand an empty body.
struct CommandCase {
    const char* name;
    std::string query;
    int status;
    std::string body;        // exact body, or
    std::string contains;    // a part of it
    std::string notContains; // must not appear
};

// Parameters print as their case name in test output.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// All cases share one server, which works because the commands only read the content. A case that
// changed a file would affect those after it.
class AccountScriptTest : public testing::TestWithParam<CommandCase> {
  protected:
    static void SetUpTestSuite() { server_ = new Server(); }
    static void TearDownTestSuite() { delete server_; }
    static Server* server_;
};
Server* AccountScriptTest::server_ = nullptr;

TEST_P(AccountScriptTest, AnswersTheCommand) {
    const CommandCase& c = GetParam();
    auto res = server_->get("/pl4_main.php?" + c.query);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (!c.body.empty()) {
        EXPECT_EQ(res->body, c.body);
    }
    if (!c.contains.empty()) {
        EXPECT_NE(res->body.find(c.contains), std::string::npos) << res->body;
    }
    if (!c.notContains.empty()) {
        EXPECT_EQ(res->body.find(c.notContains), std::string::npos) << res->body;
    }
}

// Login answers 200 even for an unknown or blocked key and puts the refusal in the body, while the
// catalog gives such keys 403. The manifest name ..%2Faccounts decodes to ../accounts, which
// joined to the manifests folder would be accounts.ini; the case asks for a 404 without a line of
// that file. The lambda turns the case names into test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, AccountScriptTest,
    testing::Values(
        CommandCase{"LoginKnownAccount", "COM=1&EID=TST1KEY-1", 200,
                    "OK[N=Ann Example][E=ann@example.com]", "", ""},
        CommandCase{"LoginKeyWithAmpersandEqualsAndBlankPercentEncoded",
                    "COM=1&EID=TST1a%26b%3Dc%20d", 200, "OK[N=Odd Key][E=odd@example.com]", "", ""},
        CommandCase{"LoginRefusedAccount", "COM=1&EID=TST1BLOCKED", 200,
                    "Key blocked. Contact support.", "", ""},
        CommandCase{"LoginUnknownKey", "COM=1&EID=TST1NOBODY", 200, kUnknownKeyAnswer, "", ""},
        CommandCase{"LoginWithoutKey", "COM=1", 200, kUnknownKeyAnswer, "", ""},
        CommandCase{"LocationsNameTheMirrors", "COM=3&EID=TST1KEY-1", 200, "", "Mode=1", "{"},
        CommandCase{"Catalog", "COM=10&EID=TST1KEY-1", 200,
                    "[P1]\nName=Product One\nManifest=M1\nStatus=OK\n", "", ""},
        CommandCase{"Manifest", "COM=11&EID=TST1KEY-1&MID=M1", 200, "", "[Pkg]", ""},
        CommandCase{"UnknownManifest", "COM=11&EID=TST1KEY-1&MID=M9", 404, "", "", ""},
        CommandCase{"ManifestNameLeavingTheFolder", "COM=11&EID=TST1KEY-1&MID=..%2Faccounts", 404,
                    "", "", "EID="},
        CommandCase{"CatalogForUnknownKey", "COM=10&EID=TST1NOBODY", 403, kUnknownKeyAnswer, "",
                    ""},
        CommandCase{"CatalogForRefusedAccount", "COM=10&EID=TST1BLOCKED", 403, "", "blocked",
                    "[P1]"},
        CommandCase{"DownloadOfUnknownPackage", "COM=13&EID=TST1KEY-1&PID=77&DID=NOPE", 404, "", "",
                    ""},
        CommandCase{"UnknownCommand", "COM=99&EID=TST1KEY-1", 400, "", "", ""}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(DevServer, LocationsPointAtTheRunningMirrors) {
    Server server;
    auto res = server.get("/pl4_main.php?COM=3&EID=TST1KEY-1");
    ASSERT_TRUE(res);
    // The content says 1={MIRROR1}, so the address can only come from the running server. The line
    // break in the searched text makes sure that nothing follows the address.
    EXPECT_NE(res->body.find("1=" + server->mirrorUrl(1) + "\n"), std::string::npos) << res->body;
    auto status = server.get(server->mirrorPort(1), "/mirror1/server_status.txt");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, "OK\n");
}

// States of mirrors 0 to 2 and the mirror the download must lead to. Mirror 0 is up in all four
// cases but lacks the package, so a script that looked only at the state would redirect there and
// fail.
struct MirrorCase {
    const char* name;
    std::array<MirrorState, 3> mirrors;
    int redirectedTo; // -1: no mirror can serve the package
};

// Parameters print as their case name in test output.
void PrintTo(const MirrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Mirror states are start options, so each case builds its own server instead of sharing one.
class DownloadScriptTest : public testing::TestWithParam<MirrorCase> {};

TEST_P(DownloadScriptTest, RedirectsToAMirrorThatIsUpAndHoldsThePackage) {
    const MirrorCase& c = GetParam();
    Server server(c.mirrors);

    auto res = server.get("/pl4_main.php?COM=13&EID=TST1KEY-1&PID=77&DID=XYZ_7");
    ASSERT_TRUE(res);

    // Mirror 0 is still up in this case, but it cannot serve the package, so the script has to
    // answer 503 rather than redirect to a file that is not there.
    if (c.redirectedTo < 0) {
        EXPECT_EQ(res->status, 503);
        return;
    }
    ASSERT_EQ(res->status, 302);
    const std::string location = res->get_header_value("Location");
    EXPECT_EQ(location, server->mirrorUrl(c.redirectedTo) + "pkgs/Pkg.bxp4");
    // The client is bound to a host and port, so the redirect is followed by hand: the part of the
    // address from /mirror on, such as /mirror1/pkgs/Pkg.bxp4, is asked for at that mirror's own
    // port. The body then proves that the redirect leads to the right copy.
    auto file =
        server.get(server->mirrorPort(c.redirectedTo), location.substr(location.find("/mirror")));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "package on mirror " + std::to_string(c.redirectedTo));
}

INSTANTIATE_TEST_SUITE_P(
    Mirrors, DownloadScriptTest,
    testing::Values(
        MirrorCase{"AllUp", {MirrorState::Up, MirrorState::Up, MirrorState::Up}, 1},
        MirrorCase{"FirstHolderDown", {MirrorState::Up, MirrorState::Down, MirrorState::Up}, 2},
        MirrorCase{"FirstHolderOff", {MirrorState::Up, MirrorState::Off, MirrorState::Up}, 2},
        MirrorCase{"NoHolderUp", {MirrorState::Up, MirrorState::Down, MirrorState::Off}, -1}),
    [](const testing::TestParamInfo<MirrorCase>& info) { return info.param.name; });

// The two kinds of failure differ. A mirror that is down still answers, with a status text that
// does not begin with OK and with 503 for its files; one that is off gives no answer at all, so
// the result is empty.
TEST(DevServer, MirrorMarkedDownOrOffFailsTheManagersStatusCheck) {
    Server server({MirrorState::Up, MirrorState::Down, MirrorState::Off});

    auto up = server.get(server->mirrorPort(0), "/mirror0/server_status.txt");
    auto down = server.get(server->mirrorPort(1), "/mirror1/server_status.txt");
    auto downFile = server.get(server->mirrorPort(1), "/mirror1/pkgs/Pkg.bxp4");
    auto off = server.get(server->mirrorPort(2), "/mirror2/server_status.txt");

    ASSERT_TRUE(up);
    EXPECT_EQ(up->body, "OK\n");
    ASSERT_TRUE(down);
    EXPECT_NE(down->body.substr(0, 2), "OK");
    ASSERT_TRUE(downFile);
    EXPECT_EQ(downFile->status, 503);
    EXPECT_FALSE(off) << "an off mirror accepts no connection";
}

// A repair fetches the package's index and single entries by ranges, an
// update first the package's entry sums and then its index and the changed
// streams: every mirror answers with exactly the bytes asked for.
TEST(DevServer, MirrorsServeEntrySumsAndByteRangesOfAPackage) {
    Server server({MirrorState::Up, MirrorState::Up, MirrorState::Up});
    const std::string file = "package on mirror 1"; // 19 bytes
    // Written after the server has started, so it must be found on disk at the time of the
    // request. It is an ordinary file to the mirror, and its text need not describe the package
    // here.
    writeFile(server.dir().file("content/mirror1/pkgs/Pkg.bxp4.sums"), "5 10 abc\n");
    struct RangeCase {
        const char* range;
        std::string bytes;
        const char* contentRange;
    };
    // Both ends of a range count, and offsets start at 0. In the 19 bytes, "package" takes 0 to 6
    // and "mirror" 11 to 16, so bytes=11-16 gives six bytes. A range without an end runs to the
    // last byte, offset 18, and bytes=18- is the smallest such range.
    for (const RangeCase& c : {RangeCase{"bytes=0-3", "pack", "bytes 0-3/19"},
                               RangeCase{"bytes=8-9", "on", "bytes 8-9/19"},
                               RangeCase{"bytes=11-16", "mirror", "bytes 11-16/19"},
                               RangeCase{"bytes=11-", "mirror 1", "bytes 11-18/19"},
                               RangeCase{"bytes=18-", "1", "bytes 18-18/19"}}) {
        auto res = server.client(server->mirrorPort(1))
                       ->Get("/mirror1/pkgs/Pkg.bxp4", {{"Range", c.range}});
        ASSERT_TRUE(res) << c.range;
        EXPECT_EQ(res->status, 206) << c.range;
        EXPECT_EQ(res->body, c.bytes) << c.range;
        // The header gives the resolved end and the full size, even where the request left the end
        // open: bytes=11- is answered as 11-18/19.
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << c.range;
    }
    auto whole = server.get(server->mirrorPort(1), "/mirror1/pkgs/Pkg.bxp4");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, file);
    auto sums = server.get(server->mirrorPort(1), "/mirror1/pkgs/Pkg.bxp4.sums");
    ASSERT_TRUE(sums);
    EXPECT_EQ(sums->status, 200);
    EXPECT_EQ(sums->body, "5 10 abc\n");
}

struct EscapeCase {
    const char* name;
    int listener; // -1: the main port, else a mirror
    std::string target;
};

// Parameters print as their case name in test output.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases share one server, and the setup adds a link inside the static folder that points to
// the secret file. That covers a path which looks harmless as text but leads out on disk.
class PathEscapeTest : public testing::TestWithParam<EscapeCase> {
  protected:
    static void SetUpTestSuite() {
        server_ = new Server();
        fs::create_symlink(server_->dir().file("secret.txt"),
                           server_->dir().file("content/static/link-out.txt"));
    }
    static void TearDownTestSuite() { delete server_; }
    static Server* server_;
};
Server* PathEscapeTest::server_ = nullptr;

// Checks the status as well as the two marker words, since neither is enough alone. "EID=" would
// show the account list and "SECRET" the file beside the content folder, but another mirror's
// package holds neither word, so for that case the refusal status is the whole check.
TEST_P(PathEscapeTest, NeverServesAFileOutsideItsFolder) {
    const EscapeCase& c = GetParam();
    int port = c.listener < 0 ? (**server_).port() : (**server_).mirrorPort(c.listener);
    auto res = server_->get(port, c.target);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_TRUE(res->status == 400 || res->status == 403 || res->status == 404) << res->status;
    EXPECT_EQ(res->body.find("EID="), std::string::npos);
    EXPECT_EQ(res->body.find("SECRET"), std::string::npos);
}

// Taken from the static folder, one step up reaches accounts.ini and two steps reach secret.txt. A
// double-encoded %252e decodes once to the plain characters %2e, which is just part of a file name
// that does not exist. The last case stays inside the content folder but leaves the folder of the
// mirror that was asked.
INSTANTIATE_TEST_SUITE_P(
    Targets, PathEscapeTest,
    testing::Values(EscapeCase{"RawDotDot", -1, "/static/../accounts.ini"},
                    EscapeCase{"RawDotDotTwice", -1, "/static/sub/../../accounts.ini"},
                    EscapeCase{"EncodedDots", -1, "/static/%2e%2e/accounts.ini"},
                    EscapeCase{"EncodedDotsAndSlash", -1, "/static/%2e%2e%2faccounts.ini"},
                    EscapeCase{"EncodedSlashOutOfContent", -1, "/static/..%2f..%2fsecret.txt"},
                    EscapeCase{"UpperCaseEncoding", -1, "/static/%2E%2E%2Faccounts.ini"},
                    EscapeCase{"DoubleEncodedIsJustAName", -1,
                               "/static/%252e%252e%252faccounts.ini"},
                    EscapeCase{"Backslashes", -1, "/static/..%5caccounts.ini"},
                    EscapeCase{"LinkLeadingOut", -1, "/static/link-out.txt"},
                    EscapeCase{"MirrorRawDotDot", 1, "/mirror1/../accounts.ini"},
                    EscapeCase{"MirrorEncoded", 1, "/mirror1/%2e%2e%2f%2e%2e%2fsecret.txt"},
                    EscapeCase{"OtherMirrorsFolder", 1, "/mirror1/../mirror2/pkgs/Pkg.bxp4"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// Puts a regular file and a link leading out of the content folder in turn at
// one path, each by an atomic rename, for as long as it lives.
class LinkSwapper final {
  public:
    // The thread keeps a reference to the directory object, which therefore has to outlive the
    // swapper, but has its own copy of the relative path.
    LinkSwapper(const TempDir& dir, const std::string& relative)
        : thread_([this, &dir, relative] {
              const std::string path = dir.file(relative);
              while (!stop_) {
                  writeFile(path + ".file", "inside the content folder");
                  // A rename replaces what stands at the path in one step, so there is no moment
                  // without an entry and a request meets either the file or the link. Building
                  // each under a side name first keeps a half-written file out of sight.
                  fs::rename(path + ".file", path);
                  fs::create_symlink(dir.file("secret.txt"), path + ".link");
                  fs::rename(path + ".link", path);
              }
          }) {}
    // The flag must be set before the join, or the loop would never end. Once this returns,
    // nothing changes the path any more.
    ~LinkSwapper() {
        stop_ = true;
        thread_.join();
    }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

  private:
    // Declared before the thread, and so initialized before the thread starts to read it.
    std::atomic_bool stop_{false};
    std::thread thread_;
};

// Calls openInside without a server, so the swap can be placed exactly between the opening and the
// reading, which a request over the network could not do reliably.
TEST(DevServer, FileIsServedFromWhatWasOpenedNotFromItsPathAgain) {
    TempDir dir;
    writeFile(dir.file("secret.txt"), "SECRET outside the content folder");
    writeFile(dir.file("content/static/page.txt"), "inside");
    std::shared_ptr<ContentFile> file;
    ASSERT_EQ(openInside(dir.file("content/static"), "page.txt", file), Resolve::Found);

    // The path now leads out; what was opened and checked is what is read.
    fs::remove(dir.file("content/static/page.txt"));
    fs::create_symlink(dir.file("secret.txt"), dir.file("content/static/page.txt"));
    // The size comes from the opened file as well. Taken from the path, it would now be the length
    // of the secret text.
    std::string bytes(file->size(), '\0');
    ASSERT_TRUE(file->readAt(0, bytes.data(), bytes.size()));

    EXPECT_EQ(bytes, "inside");
    // The same call that found the file before must refuse the path now that it is a link out of
    // the folder.
    EXPECT_EQ(openInside(dir.file("content/static"), "page.txt", file), Resolve::Refused);
}

TEST(DevServer, LinkSwappedInDuringRequestsNeverServesAFileOutside) {
    Server server;
    writeFile(server.dir().file("content/static/race.txt"), "inside the content folder");
    auto client = server.client(server->port());
    // One connection carries all the requests, which keeps the pauses between them short and
    // spreads them over many swaps.
    client->set_keep_alive(true);
    int inside = 0, refused = 0;
    {
        // The block ends the swapper before the counts are judged, and a failed assertion inside
        // the loop also stops its thread on the way out.
        LinkSwapper swapper(server.dir(), "content/static/race.txt");
        for (int i = 0; i < 300; ++i) {
            auto res = client->Get("/static/race.txt");
            ASSERT_TRUE(res) << httplib::to_string(res.error());
            ASSERT_EQ(res->body.find("SECRET"), std::string::npos) << "request " << i;
            inside += res->status == 200;
            refused += res->status == 403 || res->status == 404;
        }
    }
    // Statuses other than 200, 403 and 404 are counted nowhere, so a sum below 300 reveals one.
    // Both counts must be above zero as well: had the requests met only the file or only the link,
    // the test would say nothing about the swap.
    EXPECT_EQ(inside + refused, 300);
    EXPECT_GT(inside, 0) << "the file was in place for some requests";
    EXPECT_GT(refused, 0) << "and the link for others";
}

// The texts the account script answers with are content files like the
// static ones: a link out of the folder or a FIFO is not read.
TEST(DevServer, AccountTextsAreOnlyRegularFilesInsideTheContentFolder) {
    Server server;
    const TempDir& dir = server.dir();
    // The files are replaced while the server runs, so it must check them when a command asks for
    // them. The account list is replaced last, because the commands in the loop need the known key
    // it holds.
    fs::remove(dir.file("content/catalog.ini"));
    fs::create_symlink(dir.file("secret.txt"), dir.file("content/catalog.ini"));
    fs::create_symlink(dir.file("secret.txt"), dir.file("content/manifests/M2.ini"));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A
    // server that opened it like a plain file would hang instead of answering 404.
    ASSERT_EQ(::mkfifo(dir.file("content/manifests/M3.ini").c_str(), 0600), 0);
    fs::remove(dir.file("content/downloads.ini"));
    fs::create_symlink(dir.file("secret.txt"), dir.file("content/downloads.ini"));

    for (const char* query :
         {"COM=10&EID=TST1KEY-1", "COM=11&EID=TST1KEY-1&MID=M2", "COM=11&EID=TST1KEY-1&MID=M3",
          "COM=13&EID=TST1KEY-1&PID=77&DID=XYZ_7"}) {
        auto res = server.get(std::string("/pl4_main.php?") + query);
        ASSERT_TRUE(res) << query << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 404) << query;
        EXPECT_EQ(res->body.find("SECRET"), std::string::npos) << query;
    }
    // The account list itself: a link out of the folder is no account list.
    fs::remove(dir.file("content/accounts.ini"));
    // The secret file is now a valid account list. If the link were followed, Eve's key would log
    // in with her name, so the unknown-key answer proves that the list was not read.
    writeFile(dir.file("secret.txt"), "[Eve]\nEID=TST1EVE\nName=Eve\nEmail=e@example.com\n");
    fs::create_symlink(dir.file("secret.txt"), dir.file("content/accounts.ini"));
    auto login = server.get("/pl4_main.php?COM=1&EID=TST1EVE");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->body, kUnknownKeyAnswer);
}

TEST(DevServer, RequestWithTooManyHeaderBytesIsRefused) {
    Server server;
    // Forty headers of a little over 1000 bytes make more than 40,000 bytes in all, while no
    // single line is long. The second request sends one header of the same length and must pass,
    // which shows that the sum is what gets refused.
    httplib::Headers many;
    for (int i = 0; i < 40; ++i)
        many.emplace("X-Filler-" + std::to_string(i), std::string(1000, 'f'));
    httplib::Headers few{{"X-Filler", std::string(1000, 'f')}};

    auto refused = server.client(server->port())->Get("/static/pm4mac.ver", many);
    auto served = server.client(server->port())->Get("/static/pm4mac.ver", few);

    ASSERT_TRUE(refused && served);
    EXPECT_EQ(refused->status, 431);
    EXPECT_EQ(served->status, 200);
}

TEST(DevServer, ConnectionSendingEndlessHeadersIsCutOff) {
    // Today's httplib reads a header line whole before it looks at its length;
    // without the connection budget the server held all 16 MiB and answered.
    Server server;
    // The single header value is 16 MiB, or 16,777,216 bytes. The server should close the
    // connection long before it has taken them all, which the client sees as a failed request
    // without a status.
    auto client = server.client(server->port());
    client->set_write_timeout(10);
    auto res = client->Get("/static/pm4mac.ver", {{"X-Endless", std::string(16u << 20, 'e')}});
    // The status in the message is read only if the assertion fails, that is, when there is an
    // answer to read it from.
    EXPECT_FALSE(res) << "answered " << res->status << " after taking the whole request";
    auto after = server.get("/static/pm4mac.ver");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << "other clients are served on";
}

// Counts the holding clients through their TLS handshake, so that a test
// goes on once they hold the server rather than after a guessed pause.
class Handshakes final {
  public:
    // Called from the clients' threads. The lock is released before the notification, so a woken
    // waiter does not run straight into a mutex that is still held.
    void bump() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    // Whether `count` handshakes were through within `timeout`.
    [[nodiscard]] bool waitFor(int count, std::chrono::seconds timeout) {
        // The condition is tested before the first wait, so handshakes that finished earlier still
        // count. After a timeout the result is the condition's last value, not an error.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0; // guarded by mutex_
};

// A client that holds a connection: it connects and then either sends
// nothing at all, or completes the TLS handshake (and bumps `handshakes`)
// and sends a request line and headers a byte every 200 ms, never ending them.
class HoldingClient final {
  public:
    // Connects on the caller's thread, so the attempt is over when the constructor returns. A
    // silent client stops there with its socket open and no thread. A slow client whose connect
    // failed has no thread either, and shows up as a handshake that waitFor misses.
    HoldingClient(int port, bool trickle, Handshakes* handshakes = nullptr)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, kHost, &addr.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !trickle)
            return;
        thread_ = std::thread([this, handshakes] {
            SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd_);
            if (SSL_connect(ssl) == 1) {
                if (handshakes)
                    handshakes->bump();
                // There is no blank line at the end, so the headers are never complete. At 200 ms
                // a byte the more than 4096 bytes would take over 13 minutes, far longer than the
                // test.
                const std::string request =
                    "GET /static/pm4mac.ver HTTP/1.1\r\nX-Slow: " + std::string(4096, 's');
                for (std::size_t i = 0; i < request.size() && !stop_; ++i) {
                    // Fails once the server has closed the connection, which ends the thread
                    // early.
                    if (SSL_write(ssl, &request[i], 1) != 1)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
            SSL_free(ssl);
            SSL_CTX_free(ctx);
        });
    }
    ~HoldingClient() {
        // The order matters. The flag ends the sending loop within one pause, the shutdown wakes a
        // thread that is blocked in the handshake, and the socket is closed only after the join,
        // so its number cannot be reused while the thread still works with it.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR); // ends a handshake still waiting for a worker
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    HoldingClient(const HoldingClient&) = delete;
    HoldingClient& operator=(const HoldingClient&) = delete;

  private:
    int fd_;
    std::atomic_bool stop_{false};
    std::thread thread_;
};

// Connections that send nothing, or a request that never ends, leave workers
// for other clients: before, eight such connections held every worker.
TEST(DevServer, IdleAndSlowConnectionsDoNotStarveOtherClients) {
    // Together with the 150 silent ones this makes 162 connections held open when the one proper
    // request is sent.
    constexpr int kSlow = 12;
    Server server;
    Handshakes handshakes; // outlives the clients that bump it
    std::vector<std::unique_ptr<HoldingClient>> holding;
    for (int i = 0; i < kSlow; ++i)
        holding.push_back(std::make_unique<HoldingClient>(server->port(), true, &handshakes));
    // These need no waiting: their connect call has returned, and they will never finish a
    // handshake that could be counted.
    for (int i = 0; i < 150; ++i)
        holding.push_back(std::make_unique<HoldingClient>(server->port(), false));
    // Every slow client holds its connection, past its handshake, before the
    // request that must still be answered.
    ASSERT_TRUE(handshakes.waitFor(kSlow, std::chrono::seconds(30)))
        << "the slow clients' handshakes did not all finish";

    auto client = server.client(server->port());
    // Far longer than the server needs; before, the answer never came.
    client->set_read_timeout(std::chrono::seconds(30));
    auto res = client->Get("/static/pm4mac.ver");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

TEST(DevServer, RequestBodyOverTheLimitIsRefused) {
    Server server;
    // The body is 65,536 bytes. The client must receive the 413 itself; a connection that merely
    // broke off would leave the result empty and fail the assertion before the status is looked
    // at.
    auto res = server.client(server->port())
                   ->Post("/pl4_main.php", std::string(64 * 1024, 'b'), "text/plain");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 413);
}

TEST(DevServer, SecondServerCannotTakeThePortOfARunningOne) {
    Server first;
    // The second server gets content and state folders of its own, so the port is the one thing
    // the two compete for. The error has to name that port.
    TempDir dir;
    writeContent(dir.file("content"));
    DevServerOptions options;
    options.contentDir = dir.file("content");
    options.stateDir = dir.file("state");
    options.port = first->port();
    std::ostringstream log;
    DevServer second(options, log);
    std::string error;
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find(std::to_string(first->port())), std::string::npos) << error;
}

TEST(DevServer, StaticFilesAndConnectivityAnswer) {
    Server server;
    auto ver = server.get("/static/pm4mac.ver");
    auto nested = server.get("/static/sub/page.html");
    auto head = server.get(server->port(), "/connectivity", true);
    ASSERT_TRUE(ver && nested && head);
    EXPECT_EQ(ver->body, "1.2.7\n");
    EXPECT_EQ(nested->body, "<p>page</p>");
    EXPECT_EQ(head->status, 200);
}

// Splits https://127.0.0.1:PORT/PATH into port and path.
std::pair<int, std::string> splitUrl(const std::string& url) {
    const std::string lead = std::string("https://") + kHost + ":";
    EXPECT_EQ(url.rfind(lead, 0), 0u) << url;
    std::size_t slash = url.find('/', lead.size());
    return {std::stoi(url.substr(lead.size(), slash - lead.size())), url.substr(slash)};
}

// Uses the settings file the way its reader would: addresses are taken from the file, not from the
// server object, and then asked for. A wrong port, path or missing slash shows up as a wrong body.
TEST(DevServer, SettingsFileLeadsTheManagerToEveryService) {
    Server server;
    const IniText conf(readFile(server->confPath()));
    // Reports a missing key by name, since reading it with an empty default would otherwise look
    // like an empty setting.
    auto value = [&](const char* key) {
        EXPECT_TRUE(conf.hasKey("Manager", key)) << key;
        return conf.readString("Manager", key, "");
    };
    auto fetch = [&](const std::string& url) {
        auto [port, path] = splitUrl(url);
        auto res = server.get(port, path);
        return res ? res->body : "(no answer)";
    };

    EXPECT_EQ(value("EidPrefix"), "TST1") << "the content's manager.ini wins";
    EXPECT_EQ(value("SupportEmail"), "help@example.com");
    EXPECT_EQ(value("MakerName"), "Brennox");
    EXPECT_TRUE(fs::exists(value("CaFile")));
    // Command and file names are appended to the address without a separator, so it must end in a
    // slash.
    EXPECT_EQ(value("ServerBaseUrl").back(), '/');
    // The prefix from the settings and KEY-1 give TST1KEY-1, Ann's key, so the prefix and the
    // account list must agree for this login to work.
    EXPECT_EQ(
        fetch(value("ServerBaseUrl") + "pl4_main.php?COM=1&EID=" + value("EidPrefix") + "KEY-1"),
        "OK[N=Ann Example][E=ann@example.com]");
    EXPECT_EQ(fetch(value("StaticContentUrl") + "pm4mac.ver"), "1.2.7\n");
    EXPECT_EQ(fetch(value("ManagerDownloadUrl")), "PK-not-really");
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(fetch(value(("MirrorStatusUrl" + n).c_str())), "OK\n");
        // The manager follows redirects for URLs that carry a mirror's word.
        EXPECT_NE(server->mirrorUrl(i).find(value(("MirrorHostWord" + n).c_str())),
                  std::string::npos);
    }
    auto [port, path] = splitUrl(value("ConnectivityTestUrl"));
    auto head = server.get(port, path, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
}

// The text of a manager.ini, a key, and the value the finished settings must give for it.
struct ConfCase {
    const char* name;
    const char* managerIni;
    const char* key;
    const char* expected;
};

// Parameters print as their case name in test output.
void PrintTo(const ConfCase& c, std::ostream* os) {
    *os << c.name;
}

class ManagerConfTest : public testing::TestWithParam<ConfCase> {};

TEST_P(ManagerConfTest, ContentValuesReachTheSettingsFileOnce) {
    const ConfCase& c = GetParam();
    // The last argument stands for what the server supplies itself. The content may replace other
    // values, but ca.pem and KEY= must win over it, as the last two cases check.
    const std::string conf = buildManagerConf({}, c.managerIni, {"ca.pem", "/root", "KEY="});
    EXPECT_EQ(IniText(conf).readString("Manager", c.key, "(missing)"), c.expected) << conf;
    // The manager reads names without regard to case, so a second spelling of
    // the key would hide one of the values.
    int lines = 0;
    // Compares the part of each line before its equals sign in lower case, so EidPrefix and
    // EIDPREFIX count as the same key. With both in the content, ONE1 must be kept and the second
    // line dropped, not just placed after it.
    std::istringstream in(conf);
    for (std::string line; std::getline(in, line);)
        if (ToLower(line.substr(0, line.find('='))) == ToLower(c.key))
            ++lines;
    EXPECT_EQ(lines, 1) << conf;
}

INSTANTIATE_TEST_SUITE_P(
    Overrides, ManagerConfTest,
    testing::Values(
        ConfCase{"ReplacesAGeneratedValue", "[Manager]\nEidPrefix=TST1\n", "EidPrefix", "TST1"},
        ConfCase{"ReplacesWhateverTheLetterCase", "[manager]\neidprefix=TST1\n", "EidPrefix",
                 "TST1"},
        ConfCase{"KeepsEqualsInValues", "[Manager]\nMakerName=a=b\n", "MakerName", "a=b"},
        ConfCase{"AddsKeysOfItsOwn", "[Manager]\nExtraKey=7\n", "ExtraKey", "7"},
        ConfCase{"FirstOfARepeatedKeyCounts", "[Manager]\nEidPrefix=ONE1\nEIDPREFIX=TWO2\n",
                 "EidPrefix", "ONE1"},
        ConfCase{"OtherSectionsLeftOut", "[Other]\nEidPrefix=TST1\n", "EidPrefix", "BXM4"},
        ConfCase{"NoFileKeepsTheDefaults", "", "MakerName", "Brennox"},
        ConfCase{"CaFileAlwaysFromTheServer", "[Manager]\nCaFile=elsewhere.pem\n", "CaFile",
                 "ca.pem"},
        ConfCase{"UpdateKeyAlwaysFromTheServer", "[Manager]\nManagerUpdatePublicKey=OTHER=\n",
                 "ManagerUpdatePublicKey", "KEY="}),
    [](const testing::TestParamInfo<ConfCase>& info) { return std::string(info.param.name); });

// The manager's view of the self-update: the version file, the archive from
// ManagerDownloadUrl, its ".sig" beside it and the key from the settings file.
struct OfferedUpdate {
    // Kept as it was served, with the line break at its end, so it is trimmed before it goes into
    // a verification.
    std::string version;
    std::string archivePath; // where the archive was saved
    // Stays 0 when no answer came at all, which sets that apart from a 404.
    int signatureStatus = 0;
    std::string signature;
    std::string publicKey;
};

// Makes the three requests of an update and collects the answers without judging them, so tests of
// refused or missing signatures can use it too. The archive is saved below the server's temporary
// directory and is there only as long as the fixture lives.
OfferedUpdate fetchUpdate(Server& server) {
    const IniText conf(readFile(server->confPath()));
    OfferedUpdate update;
    update.publicKey = conf.readString("Manager", "ManagerUpdatePublicKey", "");
    // A missing answer is noted as a failure but does not end the function, so the callers below
    // test the result before they use it.
    auto get = [&](const std::string& url) {
        auto [port, path] = splitUrl(url);
        auto res = server.get(port, path);
        EXPECT_TRUE(res) << url;
        return res;
    };
    if (auto ver = get(conf.readString("Manager", "StaticContentUrl", "") + "pm4mac.ver"))
        update.version = ver->body;
    const std::string archiveUrl = conf.readString("Manager", "ManagerDownloadUrl", "");
    update.archivePath = server.dir().file("downloaded/pl4_man.zip");
    if (auto archive = get(archiveUrl))
        writeFile(update.archivePath, archive->body);
    if (auto signature = get(archiveUrl + ".sig")) {
        update.signatureStatus = signature->status;
        update.signature = signature->body;
    }
    return update;
}

TEST(DevServer, ManagerArchiveIsSignedWithTheKeyOfTheSettingsFile) {
    Server server;
    const OfferedUpdate update = fetchUpdate(server);

    EXPECT_EQ(update.publicKey, server->updatePublicKey());
    EXPECT_EQ(readFile(update.archivePath), "PK-not-really") << "ManagerDownloadUrl is the archive";
    ASSERT_EQ(update.signatureStatus, 200);
    // Verifies the saved archive with the key read from the settings file, so a pass shows that
    // the server signs with the key it publishes.
    const Status verified = VerifyUpdateSignature(update.archivePath, Trim(update.version),
                                                  update.signature, update.publicKey);
    EXPECT_TRUE(verified.ok()) << verified.message();
    EXPECT_FALSE(fs::exists(server.dir().file("content/static/pl4_man.zip.sig")))
        << "the content folder is left as it is";
}

TEST(DevServer, ArchiveEditedWhileTheServerRunsIsSignedAsItIsNow) {
    Server server;
    // The archive changes after the start. A signature prepared for the earlier bytes would not
    // match these, so the server has to sign what it serves at the time of the request.
    writeFile(server.dir().file("content/static/pl4_man.zip"), "PK-the-next-build");
    const OfferedUpdate update = fetchUpdate(server);

    const Status verified = VerifyUpdateSignature(update.archivePath, Trim(update.version),
                                                  update.signature, update.publicKey);
    EXPECT_TRUE(verified.ok()) << verified.message();
}

TEST(DevServer, UpdateKeyIsMadeAtTheFirstStartOwnerOnlyAndKeptForTheNext) {
    TempDir dir;
    writeContent(dir.file("content"));
    // The server is a local of the lambda and is gone when it returns. The second call is
    // therefore a fresh start that shares just the folders with the first, and an equal key can
    // only come from the state folder.
    auto startedKey = [&] {
        DevServerOptions options;
        options.contentDir = dir.file("content");
        options.stateDir = dir.file("state");
        std::ostringstream log;
        DevServer server(options, log);
        std::string error;
        EXPECT_TRUE(server.start(error)) << error;
        return server.updatePublicKey();
    };

    const std::string first = startedKey();
    const std::string second = startedKey();

    EXPECT_EQ(first.size(), 44u) << first;
    EXPECT_EQ(second, first);
    struct stat info {};
    ASSERT_EQ(::stat(dir.file(std::string("state/") + kUpdateKeyFile).c_str(), &info), 0);
    // The mask keeps the special bits beside the nine permission bits, so the file must be
    // readable and writable by its owner and have nothing else set.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(DevServer, UnusableUpdateKeyStopsTheStartInsteadOfBeingReplaced) {
    TempDir dir;
    writeContent(dir.file("content"));
    // The file is there before the first start, so the server meets a key it cannot use rather
    // than no key. It must refuse to start, name the file in its error and leave the bytes as they
    // were.
    writeFile(dir.file(std::string("state/") + kUpdateKeyFile), "not a key");
    DevServerOptions options;
    options.contentDir = dir.file("content");
    options.stateDir = dir.file("state");
    std::ostringstream log;
    DevServer server(options, log);
    std::string error;

    EXPECT_FALSE(server.start(error));
    EXPECT_NE(error.find(kUpdateKeyFile), std::string::npos) << error;
    EXPECT_EQ(readFile(dir.file(std::string("state/") + kUpdateKeyFile)), "not a key");
}

struct UpdateOptionsCase {
    const char* name;
    std::vector<std::string> args; // besides --content and --state-dir
    std::string version;           // what pm4mac.ver answers
    int signatureStatus;
    std::string verdict; // of VerifyUpdateSignature; empty: accepted
};

// gtest finds this function by the type of its argument; without it a failing case would be shown
// as raw bytes.
void PrintTo(const UpdateOptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateOptionsTest : public testing::TestWithParam<UpdateOptionsCase> {};

TEST_P(UpdateOptionsTest, ChangeWhatTheManagerIsOffered) {
    const UpdateOptionsCase& c = GetParam();
    // Passes the arguments through the real parser, so the option's spelling and its effect are
    // tested together. Two parsed options are copied over, and the folders stay those of the
    // fixture. A failed assertion here only leaves the lambda: the server still starts, with its
    // options unchanged, and the test goes on with the failure recorded.
    Server server([&](DevServerOptions& options) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--content", options.contentDir});
        DevServerOptions parsed;
        std::string error;
        ASSERT_TRUE(parseDevServerArgs(args, parsed, error)) << error;
        options.offeredVersion = parsed.offeredVersion;
        options.archiveSignature = parsed.archiveSignature;
    });

    const OfferedUpdate update = fetchUpdate(server);

    EXPECT_EQ(update.version, c.version);
    ASSERT_EQ(update.signatureStatus, c.signatureStatus);
    // Without a signature there is nothing to verify; the 404 was the point of the case.
    if (c.signatureStatus != 200)
        return;
    const Status verified = VerifyUpdateSignature(update.archivePath, Trim(update.version),
                                                  update.signature, update.publicKey);
    // An accepted signature has an empty message, so one comparison covers both outcomes and also
    // fixes the wording of the refusal.
    EXPECT_EQ(verified.message(), c.verdict);
}

// A bad signature is still served with 200 and shows only in the verification, while a missing one
// is a 404. The cases with a version of their own must verify against that version, 1.2.8 or 1.3,
// not the 1.2.7 of the content folder.
INSTANTIATE_TEST_SUITE_P(
    Options, UpdateOptionsTest,
    testing::Values(
        UpdateOptionsCase{"Defaults", {}, "1.2.7\n", 200, ""},
        UpdateOptionsCase{"OfferedVersion", {"--offer-update", "1.2.8"}, "1.2.8\n", 200, ""},
        UpdateOptionsCase{"GoodSignature",
                          {"--offer-update", "1.3", "--update-signature", "good"},
                          "1.3\n",
                          200,
                          ""},
        UpdateOptionsCase{"BadSignature",
                          {"--update-signature", "bad"},
                          "1.2.7\n",
                          200,
                          "the signature does not match the archive"},
        UpdateOptionsCase{"NoSignature", {"--update-signature", "none"}, "1.2.7\n", 404, ""}),
    [](const testing::TestParamInfo<UpdateOptionsCase>& info) {
        return std::string(info.param.name);
    });

TEST(DevServer, UpdateOptionsRefuseWhatTheyCannotServe) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--offer-update", "1.2 8"},
                                          {"--offer-update", "1.2.8\n"},
                                          {"--offer-update", ""},
                                          {"--update-signature", "maybe"}}) {
        // Added at the end, so the tested option stays at args[0] and its value at args[1]. With
        // the content folder given, its absence cannot be the reason for the refusal.
        args.insert(args.end(), {"--content", "x"});
        DevServerOptions options;
        std::string error;
        EXPECT_FALSE(parseDevServerArgs(args, options, error)) << args[1];
        EXPECT_NE(error.find(args[0]), std::string::npos) << error;
    }
}

TEST(DevServer, ThrottledDownloadDeliversTheWholeFileAndEveryRequestIsLogged) {
    Server server({MirrorState::Up, MirrorState::Up, MirrorState::Up}, 4096);
    std::string big(300 * 1024, '\0');
    // Steps of 7 run through all 256 byte values before the pattern repeats, zero bytes included.
    // A block that is lost, doubled or out of place by anything but a multiple of 256 bytes
    // changes what follows, and a changed length shows in any case.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 % 256);
    writeFile(server.dir().file("content/mirror1/pkgs/Big.bxp4"), big);

    auto res = server.get(server->mirrorPort(1), "/mirror1/pkgs/Big.bxp4");
    auto head = server.get(server->mirrorPort(1), "/mirror1/pkgs/Big.bxp4", true);
    auto login = server.get("/pl4_main.php?COM=1&EID=TST1KEY-1");
    ASSERT_TRUE(res && head && login);
    EXPECT_EQ(res->body, big);
    // The answer to HEAD has no body but must still give the length of the whole file, 307,200
    // bytes.
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(big.size()));

    // Each request is logged once, on a line of its own (the order of lines
    // from different listener threads is not fixed).
    std::string log = server.stopAndTakeLog();
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Three requests were made, so three lines are expected. The total catches extra lines, and
    // the count for each text below catches one request logged twice in place of another.
    EXPECT_EQ(lines.size(), 3u) << log;
    for (const char* expected :
         {"GET /mirror1/pkgs/Big.bxp4 -> 200", "HEAD /mirror1/pkgs/Big.bxp4 -> 200",
          "GET /pl4_main.php?COM=1&EID=TST1KEY-1 -> 200"}) {
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [&](const std::string& l) { return l.find(expected) != std::string::npos; }),
                  1)
            << expected << " in\n"
            << log;
    }
}

TEST(DevServer, DelayTakesMillisecondsUpToOneMinute) {
    struct Case {
        const char* value;
        bool accepted;
        unsigned delayMs;
    };
    // The limit itself, 60000, is accepted and 60001 is not. The others are refused as a whole:
    // 100ms must not be read as 100, nor 1.5 as 1.
    for (const Case& c : {Case{"0", true, 0}, Case{"250", true, 250}, Case{"60000", true, 60000},
                          Case{"60001", false, 0}, Case{"-1", false, 0}, Case{"1.5", false, 0},
                          Case{"", false, 0}, Case{"100ms", false, 0}}) {
        DevServerOptions options;
        std::string error;
        const bool accepted =
            parseDevServerArgs({"--content", "x", "--delay-ms", c.value}, options, error);
        EXPECT_EQ(accepted, c.accepted) << c.value;
        // The parsed value is compared for accepted input only; for a refusal the error has to
        // name the option instead.
        if (accepted)
            EXPECT_EQ(options.delayMs, c.delayMs) << c.value;
        else
            EXPECT_NE(error.find("--delay-ms"), std::string::npos) << error;
    }
}

// One logged request: when it arrived and when its answer had gone out, in
// seconds on the server's monotonic clock, and the rest of the line.
struct LoggedRequest {
    double arrived = 0;
    double answered = 0;
    std::string line;
};

// Takes the two times from the start of each line. A line that does not begin with two numbers is
// reported as a failure but still added, so the number of requests stays right.
std::vector<LoggedRequest> parseLog(const std::string& log) {
    std::vector<LoggedRequest> requests;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        LoggedRequest r;
        std::istringstream fields(line);
        EXPECT_TRUE(fields >> r.arrived >> r.answered) << line;
        // The whole line is kept, times included, to identify the request in a failure message.
        r.line = line;
        requests.push_back(r);
    }
    return requests;
}

// Requests sent together to a late server are held back together: were the
// delay taken one request after another (a lock, a single worker), no two
// held times would overlap. The delay is long so that all the requests are
// surely in before the first answer is due.
TEST(DevServer, LateServerHoldsEveryRequestAndHoldsThemTogether) {
    constexpr unsigned kDelayMs = 1500;
    Server server([](DevServerOptions& options) { options.delayMs = kDelayMs; });
    // Covers the account script, static files, the connectivity address and two mirrors, as the
    // delay must hold on every one of these paths. The missing file shows that an error answer is
    // held back too.
    const std::vector<std::pair<int, std::string>> targets = {
        {server->port(), "/pl4_main.php?COM=1&EID=TST1KEY-1"},
        {server->port(), "/pl4_main.php?COM=10&EID=TST1KEY-1"},
        {server->port(), "/pl4_main.php?COM=11&EID=TST1KEY-1&MID=M1"},
        {server->port(), "/static/pm4mac.ver"},
        {server->port(), "/static/missing.txt"},
        {server->port(), "/connectivity"},
        {server->mirrorPort(1), "/mirror1/server_status.txt"},
        {server->mirrorPort(2), "/mirror2/server_status.txt"}};
    // Sized before the threads start and not resized after, so each thread writes to an element of
    // its own and no lock is needed. The joins below make the values visible to this thread.
    std::vector<int> statuses(targets.size(), 0);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < targets.size(); ++i)
        clients.emplace_back([&, i] {
            // The index is captured by value because the loop goes on changing its own. A request
            // without an answer is stored as -1, which matches none of the expected statuses.
            auto res = server.get(targets[i].first, targets[i].second);
            statuses[i] = res ? res->status : -1;
        });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200, 404, 200, 200, 200}));

    const std::vector<LoggedRequest> logged = parseLog(server.stopAndTakeLog());
    ASSERT_EQ(logged.size(), targets.size());
    // The two start values lie beyond what a run can log, so the first line read replaces them.
    double lastArrival = 0;
    double firstAnswer = 1e9;
    for (const LoggedRequest& r : logged) {
        EXPECT_GE(r.answered - r.arrived, kDelayMs / 1000.0) << r.line;
        lastArrival = std::max(lastArrival, r.arrived);
        firstAnswer = std::min(firstAnswer, r.answered);
    }
    // The latest arrival must come before the earliest answer. If all eight arrive within 0.1 s,
    // the first answer is due no earlier than 1.5 s and the check passes. Were they handled one at
    // a time, the second would come in only after the first had been answered, and the latest
    // arrival would lie past that answer.
    EXPECT_LT(lastArrival, firstAnswer) << "a request waited for another one's delay";
}

} // namespace
