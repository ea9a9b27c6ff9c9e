// Which queued request of Connect and the start-up may go on the line: a
// host speaking HTTP/1.1 (or not heard from yet) takes a few at once, one
// that answered over HTTP/2 takes all of them, and no host holds up another.
#include "engine/http/HostLimits.h"

#include <gtest/gtest.h>

using namespace pelorin::engine;

namespace {

std::string Server() {
    return HostLimits::HostOf("https://account.example/pl4_main.php?COM=1");
}
std::string Mirror() {
    return HostLimits::HostOf("https://mirror1.example:8443/server_status.txt");
}

TEST(HostLimitsTest, AHostNotHeardFromTakesPerHostAndNoMore) {
    HostLimits hosts;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(hosts.mayStart(Server(), 3)) << i;
        hosts.started(Server());
    }
    EXPECT_FALSE(hosts.mayStart(Server(), 3));
    EXPECT_TRUE(hosts.mayStart(Mirror(), 3)) << "a full host holds up another";
    hosts.ended(Server(), false);
    EXPECT_TRUE(hosts.mayStart(Server(), 3)) << "an answer over HTTP/1.1 frees one place";
    hosts.started(Server());
    EXPECT_FALSE(hosts.mayStart(Server(), 3)) << "an answer over HTTP/1.1 lifts no cap";
}

TEST(HostLimitsTest, AHostThatAnsweredOverHttp2TakesEveryRequest) {
    HostLimits hosts;
    hosts.started(Server());
    hosts.ended(Server(), true);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(hosts.mayStart(Server(), 1)) << i;
        hosts.started(Server());
    }
    hosts.started(Mirror());
    EXPECT_FALSE(hosts.mayStart(Mirror(), 1)) << "only the host that answered over HTTP/2";
}

struct SameHostCase {
    std::string name;
    std::string a, b;
    bool same; // one connection could carry both
};

class HostOfTest : public ::testing::TestWithParam<SameHostCase> {};

TEST_P(HostOfTest, RequestsShareAHostWhenSchemeHostAndPortAgree) {
    EXPECT_EQ(HostLimits::HostOf(GetParam().a) == HostLimits::HostOf(GetParam().b),
              GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, HostOfTest,
    ::testing::Values(
        SameHostCase{"OtherPathAndQuery", "https://a.example/x?COM=1", "https://a.example/y/z",
                     true},
        SameHostCase{"DefaultPortWritten", "https://a.example/x", "https://a.example:443/x", true},
        SameHostCase{"OtherPort", "https://127.0.0.1:4000/x", "https://127.0.0.1:4001/x", false},
        SameHostCase{"OtherHost", "https://127.0.0.1/x", "https://127.0.0.2/x", false},
        SameHostCase{"OtherScheme", "http://a.example/x", "https://a.example/x", false}),
    [](const auto& info) { return info.param.name; });

} // namespace
