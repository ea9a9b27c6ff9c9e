/*
 * Checks the text sent to the server and the reading of what comes back: percent-encoding, command
 * URLs, bracketed answer fields, the verdicts on mirrors and logins, and the string of mirror
 * states. Tables of cases feed parameterized tests, so a further case is one more row. One test
 * sends a built URL over a real HTTPS connection and compares the parameters that arrive with
 * those that went in.
 */
#include "server/ServerRequests.h"
#include "base/TextUtil.h"
#include "server/LoginAnswer.h"

#include "HttpsTestServer.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace pelorin::server;

namespace {

struct EncodeCase {
    const char* raw;
    const char* encoded;
};

class PercentEncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(PercentEncodeTest, KeepsUnreservedAndEncodesEveryOtherByte) {
    EXPECT_EQ(PercentEncode(GetParam().raw), GetParam().encoded);
}

// Letters, digits and the four marks - . _ ~ pass unchanged, and the rest becomes upper-case hex
// escapes. A blank turns into %20, not +. Encoding works on bytes, so the two UTF-8 bytes C3 BC of
// one character give two escapes.
INSTANTIATE_TEST_SUITE_P(Values, PercentEncodeTest,
                         testing::Values(EncodeCase{"AZaz09-._~", "AZaz09-._~"},
                                         EncodeCase{"a&b=c d", "a%26b%3Dc%20d"},
                                         EncodeCase{"+/?#%[]", "%2B%2F%3F%23%25%5B%5D"},
                                         EncodeCase{"\xC3\xBC", "%C3%BC"},
                                         EncodeCase{"\t\n", "%09%0A"}, EncodeCase{"", ""}),
                         RowNames([](const EncodeCase& c) { return std::string(c.encoded); }));

struct UrlCase {
    // Becomes part of the test's name, so it must be unique in the table and hold letters, digits
    // or underscores.
    const char* name;
    ServerCom com;
    const char* eid;
    // These follow COM and EID in the order given here; the case with PID and DID pins that order.
    std::vector<ServerParam> extras;
    const char* expected;
};

class ServerCommandUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(ServerCommandUrlTest, BuildsTheCommandUrl) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(ServerCommandUrl("https://acct.example.com/", c.eid, c.com, c.extras), c.expected);
}

// Values are encoded while the names and the separators between parameters stay as they are. In
// the last case the key "ABCDa&COM=3 b" becomes ABCDa%26COM%3D3%20b; left raw, it would end at the
// ampersand and add a second COM.
INSTANTIATE_TEST_SUITE_P(
    Commands, ServerCommandUrlTest,
    testing::Values(
        UrlCase{"Login",
                ServerCom::Login,
                "ABCDkey-123",
                {},
                "https://acct.example.com/pl4_main.php?COM=1&EID=ABCDkey-123"},
        UrlCase{"Catalog",
                ServerCom::Catalog,
                "ABCDk",
                {},
                "https://acct.example.com/pl4_main.php?COM=10&EID=ABCDk"},
        UrlCase{"Locations",
                ServerCom::Locations,
                "ABCDk",
                {},
                "https://acct.example.com/pl4_main.php?COM=3&EID=ABCDk"},
        UrlCase{"Manifest",
                ServerCom::Manifest,
                "ABCDk",
                {{"MID", "pl4 main"}},
                "https://acct.example.com/pl4_main.php?COM=11&EID=ABCDk&MID=pl4%20main"},
        UrlCase{"PackageInOrder",
                ServerCom::PackageDownload,
                "ABCDk",
                {{"PID", "77"}, {"DID", "XYZ_412"}},
                "https://acct.example.com/pl4_main.php?COM=13&EID=ABCDk&PID=77&DID=XYZ_412"},
        UrlCase{"KeyWithAmpersandEqualsBlank",
                ServerCom::Login,
                "ABCDa&COM=3 b",
                {},
                "https://acct.example.com/pl4_main.php?COM=1&EID=ABCDa%26COM%3D3%20b"}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

TEST(ServerRequestsTest, KeyHoldingAmpersandArrivesIntactAtTheServer) {
    // Setup: a server that records the parameters it was given.
    HttpsTestServer server;
    // The handler runs on a thread of the server, so both its write and the test's later read of
    // the map take this lock.
    std::mutex lock;
    // A multimap keeps repeated names, so a second COM split off from the MID value "m&COM=3"
    // would show up as an extra entry.
    std::multimap<std::string, std::string> seen;
    server.server().Get("/pl4_main.php", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        seen = {req.params.begin(), req.params.end()};
        res.set_content("OK", "text/plain");
    });
    server.start();
    // The key holds the characters that a query string gives a meaning: an ampersand splits
    // parameters, a plus decodes to a blank and a percent sign opens an escape.
    const std::string eid = MakeEid("ABCD", "k&y=1 2+3%4");

    // Action
    const std::string url =
        ServerCommandUrl(server.url("/"), eid, ServerCom::Manifest, {{"MID", "m&COM=3"}});
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(HttpsTestServer::caFile().c_str());
    // The path must go out as ServerCommandUrl built it, so that the result depends on that
    // function's encoding and not on the client's.
    client.set_url_encode(false);
    // The client already has host and port, so the URL is cut down to its path and query.
    auto res = client.Get(url.substr(url.find("/pl4_main.php")).c_str());

    // Verify
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    std::lock_guard guard(lock);
    EXPECT_EQ(seen, (std::multimap<std::string, std::string>{
                        {"COM", "11"}, {"EID", "ABCDk&y=1 2+3%4"}, {"MID", "m&COM=3"}}));
}

TEST(ServerRequestsTest, EidIsThePrefixAndTheKey) {
    EXPECT_EQ(MakeEid("ABCD", "KEY-1"), "ABCDKEY-1");
}

struct FieldCase {
    const char* key;
    const char* text;
    const char* expected;
};

class ResponseFieldTest : public testing::TestWithParam<FieldCase> {};

// A value runs up to the closing bracket and may hold an equals sign: [N=a=b] gives "a=b", and the
// later [N=second] is ignored. A missing key, another letter case and an unclosed bracket give the
// same empty text as [N=], so a caller cannot tell them apart.
TEST_P(ResponseFieldTest, ReadsTheFirstBracketedField) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(ResponseField(c.key, c.text), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ResponseFieldTest,
    testing::Values(FieldCase{"N", "OK[N=Jane Doe][E=jane@example.com]", "Jane Doe"},
                    FieldCase{"E", "OK[N=Jane Doe][E=jane@example.com]", "jane@example.com"},
                    FieldCase{"N", "OK\n[X=1] [N=a=b] [N=second]", "a=b"},
                    FieldCase{"N", "OK[N=]", ""}, FieldCase{"N", "OK[N=unclosed", ""},
                    FieldCase{"E", "OK[N=Jane]", ""}, FieldCase{"N", "OK[n=lower]", ""}),
    RowNames([](const FieldCase& c) { return std::string(c.key) + "_" + c.expected; }));

struct AnswerCase {
    const char* answer;
    // For a mirror this means that it is up, for a login that the key was accepted.
    bool accepted;
};

class MirrorAnswerTest : public testing::TestWithParam<AnswerCase> {};

// The whole answer counts apart from a closing line feed. "OK." and "OKOK" would pass a check of
// the first two characters alone.
TEST_P(MirrorAnswerTest, OnlyExactlyOkCountsAsUp) {
    EXPECT_EQ(MirrorIsUp(GetParam().answer), GetParam().accepted) << GetParam().answer;
}

INSTANTIATE_TEST_SUITE_P(Values, MirrorAnswerTest,
                         testing::Values(AnswerCase{"OK", true}, AnswerCase{"OK\n", true},
                                         AnswerCase{"ok", false}, AnswerCase{"OK.", false},
                                         AnswerCase{"OKOK", false}, AnswerCase{"", false},
                                         AnswerCase{"ERROR: timeout", false}),
                         RowNames([](const AnswerCase& c) { return std::string(c.answer); }));

class LoginAnswerTest : public testing::TestWithParam<AnswerCase> {};

// Unlike a mirror's answer, this one may go on after OK, because the fields follow directly. An OK
// further along, as in "Invalid key. OK?", does not count.
TEST_P(LoginAnswerTest, OkMustStandAtTheFirstCharacter) {
    EXPECT_EQ(LoginAccepted(GetParam().answer), GetParam().accepted) << GetParam().answer;
}

INSTANTIATE_TEST_SUITE_P(Values, LoginAnswerTest,
                         testing::Values(AnswerCase{"OK[N=a][E=b]", true}, AnswerCase{"OK", true},
                                         AnswerCase{"Invalid key. OK?", false},
                                         AnswerCase{"ok[N=a]", false},
                                         AnswerCase{"ERROR: no route", false}),
                         RowNames([](const AnswerCase& c) { return std::string(c.answer); }));

// The customer line and the account as Connect shows them; a refusal of
// megabytes once went into the customer line whole.
TEST(ServerRequestsTest, TheLoginAnswerGivesABoundedCustomerLine) {
    const std::string ellipsis = "\u2026";
    struct Case {
        std::string answer;
        bool accepted;
        std::string customer, name;
    };
    const std::string longName(200, 'J');
    const std::string longRefusal(1'000'000, 'r');
    // The ellipsis counts towards the limit: a cut name has DisplayNameChars - 1 letters plus the
    // ellipsis. The name is cut before it goes into the line, so the address behind it survives.
    // An accepted answer without fields leaves both places empty, and a refusal leaves the user
    // name empty.
    for (const Case& c : {
             Case{"OK[N=Jane Doe][E=jane@example.com]", true,
                  "Logged in as Jane Doe (jane@example.com)", "Jane Doe"},
             Case{"OK", true, "Logged in as  ()", ""},
             Case{"OK[N=" + longName + "][E=j@x]", true,
                  "Logged in as " + std::string(pelorin::base::DisplayNameChars - 1, 'J') +
                      ellipsis + " (j@x)",
                  std::string(pelorin::base::DisplayNameChars - 1, 'J') + ellipsis},
             Case{"Your customer key is not valid.", false, "Your customer key is not valid.", ""},
             Case{longRefusal, false, std::string(CustomerLineChars - 1, 'r') + ellipsis, ""},
         }) {
        const LoginAnswer login = ReadLoginAnswer(c.answer);
        EXPECT_EQ(login.accepted, c.accepted) << c.customer;
        EXPECT_EQ(login.customerLine, c.customer);
        EXPECT_EQ(login.UserName, c.name);
    }
}

// The digit at position i stands for mirror i, so {false, true, true} gives "011". Leading zeros
// stay.
TEST(ServerRequestsTest, ServerMapListsMirrorZeroFirst) {
    EXPECT_EQ(ServerMapOf({false, true, true}), "011");
    EXPECT_EQ(ServerMapOf({true, false, false}), "100");
    EXPECT_EQ(ServerMapOf({false, false, false}), "000");
}

} // namespace
