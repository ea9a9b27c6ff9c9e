/*
 * Runs one table of HTTP statuses through the code that reacts to them: RetryWorthy, the Failure
 * made by HttpStatusFailure, and IsBusyStatus with JudgeRangeAnswer. The table keeps two questions
 * apart, whether to ask again and whether the server is overloaded. A 500 is worth another try
 * without being busy, while 429 and 503 are both.
 */
#include "engine/http/RetryWorthy.h"
#include "engine/download/RangeAnswer.h"
#include "engine/http/TextAnswer.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::engine;
using pelorin::base::ErrorCode;
using pelorin::base::Failure;

namespace {

struct StatusCase {
    std::string name;
    long status;
    bool retryWorthy; // a package download tries again, a text request's failure is transient
    bool busy;        // a ranged download pauses its host and drops a connection
};

// The three tests below share this fixture, so a row added to the table has to hold for all of
// them.
class RetryRuleTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RetryRuleTest, OnlyAFailingOrOverloadedServerIsAskedAgain) {
    EXPECT_EQ(RetryWorthy(GetParam().status), GetParam().retryWorthy);
}

// The text requests (the Connect's, the start-up checks') carry the rule in
// their failure, which is what their callers look at.
TEST_P(RetryRuleTest, ATextRequestsStatusFailureIsTransientByTheSameRule) {
    const StatusCase& c = GetParam();
    const Failure failure = HttpStatusFailure(c.status);
    // The transient flag must agree with RetryWorthy for the same status, or a text request and a
    // package download would treat one server answer differently.
    EXPECT_EQ(failure.transient, c.retryWorthy);
    EXPECT_EQ(failure.code, ErrorCode::HttpStatus);
    EXPECT_EQ(failure.httpStatus, c.status);
    EXPECT_EQ(failure.message, HttpStatusText(c.status));
}

TEST_P(RetryRuleTest, ARangedDownloadCountsOnlyOverloadAsBusy) {
    const StatusCase& c = GetParam();
    EXPECT_EQ(IsBusyStatus(c.status), c.busy);
    if (c.status == 200 || c.status == 206)
        return; // judged by their Content-Range instead
    // Only the status of the answer is filled in and no size is expected, so the verdict has to
    // come from the status: 503 gives Busy, 500 gives Status although it is worth a retry.
    RangeRequest request;
    request.asked = {0, 99};
    ResponseStart start;
    start.status = c.status;
    EXPECT_EQ(JudgeRangeAnswer(request, start, ExpectedSize{}).verdict,
              c.busy ? RangeRequest::Verdict::Busy : RangeRequest::Verdict::Status);
}

// The rows sit on both sides of each edge: 428 and 430 around 429, 499 and 500 at the start of the
// retried range, 599 and 600 at its end. A 408 is not retried, although it reports a timeout.
INSTANTIATE_TEST_SUITE_P(Statuses, RetryRuleTest,
                         ::testing::Values(StatusCase{"Ok", 200, false, false},
                                           StatusCase{"PartialContent", 206, false, false},
                                           StatusCase{"Found", 302, false, false},
                                           StatusCase{"Forbidden", 403, false, false},
                                           StatusCase{"NotFound", 404, false, false},
                                           StatusCase{"RequestTimeout", 408, false, false},
                                           StatusCase{"RangeNotSatisfiable", 416, false, false},
                                           StatusCase{"PreconditionRequired", 428, false, false},
                                           StatusCase{"TooManyRequests", 429, true, true},
                                           StatusCase{"Unassigned430", 430, false, false},
                                           StatusCase{"Unassigned499", 499, false, false},
                                           StatusCase{"InternalServerError", 500, true, false},
                                           StatusCase{"BadGateway", 502, true, false},
                                           StatusCase{"ServiceUnavailable", 503, true, true},
                                           StatusCase{"GatewayTimeout", 504, true, false},
                                           StatusCase{"Last5xx", 599, true, false},
                                           StatusCase{"Past5xx", 600, false, false}),
                         RowNames([](const StatusCase& c) { return c.name; }));

} // namespace
