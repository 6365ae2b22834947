// What came of an order, a close or a cancel, from every kind of answer the terminal can give: taken,
// rejected, refused with a 4xx, and each way its fate stays open (a redirect, a 5xx, no answer, a
// dropped connection, an answer that names nothing), and the only failures that are errors.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/order_answer.h"
#include "support/matchers.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using Kind = OrderOutcome::Kind;
// Feeds hand-built HTTP results to order_outcome, without a server, and checks how each one is
// read. Two helpers make the inputs: one for answers with a status, one for requests that got no
// answer. The rule under test is that an error means the request never arrived; otherwise the
// result is an outcome, and it stays NotConfirmed where the answer does not settle the matter. The
// last test covers how answer bodies are shortened and masked for display.
const std::string kUrl = "http://127.0.0.1:8080/api/orders/single";

// A 2xx status gives a plain response; any other status, redirects included, gives a failure that
// still carries the response. The method and URL are set on the failure as well, since messages
// such as the redirect's name them.
HttpResult answered(long status, std::string body, HeaderList headers = {}) {
    HttpResponse r;
    r.status = status;
    r.url = kUrl;
    r.headers = std::move(headers);
    r.body = std::move(body);
    if (status >= 200 && status < 300) return r;
    HttpFailure f{std::string(), std::move(r)};
    f.method = "POST";
    f.url = kUrl;
    return f;
}

// Builds a failure without a response. The arrived flag decides whether order_outcome reports an
// open outcome or an error.
HttpResult no_answer(std::string message, bool arrived, HttpFailure::Timeout timeout = HttpFailure::Timeout::None) {
    HttpFailure f{std::move(message), std::nullopt};
    f.method = "POST";
    f.url = kUrl;
    f.may_have_arrived = arrived;
    f.timeout = timeout;
    // A connect timeout is bounded by 10 s and an answer timeout by 30 s, the figures the expected
    // messages show. Without a timeout the bound does not appear in the text.
    f.bound = timeout == HttpFailure::Timeout::Connect ? std::chrono::seconds(10) : std::chrono::seconds(30);
    return f;
}

// Each row pairs an action with an answer, because the same answer can mean different things: an
// empty 200 confirms a cancel but leaves a new order open.
TEST(OrderAnswer, EveryAnswerHasOneOutcome) {
    struct Case {
        const char* what;
        OrderAction action;
        HttpResult answer;
        Kind kind;
        std::string broker_text;
        std::string status;
        std::optional<std::string> order_id;
    };
    // For a new order a 2xx is not enough: it also needs an id, and a status, if given, that is
    // known. Numeric ids become text, so 1002 is expected as "1002". When there are several ids,
    // 77 from orderId wins over 78 from updateOrderId, and a chain id serves when there is no
    // order id. A rejection shows its description or reason key, or just "rejected" if it has
    // neither.
    const Case cases[] = {
        {"taken", OrderAction::Place, answered(200, R"({"orderId":1002,"orderChainId":1002,"status":"ACCEPTED"})"),
         Kind::Placed, "", "ACCEPTED", "1002"},
        {"taken, as the clients see it", OrderAction::Place, answered(200, R"({"orderId":77,"updateOrderId":78})"),
         Kind::Placed, "", "", "77"},
        {"taken by a chain id", OrderAction::Place, answered(201, R"({"orderChainId":"c9","status":"WORKING"})"),
         Kind::Placed, "", "WORKING", "c9"},
        {"a close taken", OrderAction::Close, answered(200, R"({"status":"CLOSING","orderId":1003})"), Kind::Placed, "",
         "CLOSING", "1003"},
        {"rejected with its reason", OrderAction::Place,
         answered(200, R"({"orderId":5,"status":"REJECTED","statusDescription":"Not enough margin"})"), Kind::Refused,
         "Not enough margin", "REJECTED", "5"},
        {"rejected with a reason key", OrderAction::Close,
         answered(200, R"({"status":"REJECTED","rejectReason":{"key":"MARKET_CLOSED","errorCode":7}})"), Kind::Refused,
         "MARKET_CLOSED", "REJECTED", std::nullopt},
        {"rejected, no reason", OrderAction::Place, answered(200, R"({"status":"REJECTED"})"), Kind::Refused,
         "rejected", "REJECTED", std::nullopt},
        {"taken, but no id", OrderAction::Place, answered(200, R"({"status":"ACCEPTED"})"), Kind::NotConfirmed,
         R"(HTTP 200: {"status":"ACCEPTED"})", "ACCEPTED", std::nullopt},
        {"a status nobody knows", OrderAction::Place, answered(200, R"({"orderId":1,"status":"HELD_FOR_REVIEW"})"),
         Kind::NotConfirmed, R"(HTTP 200: {"orderId":1,"status":"HELD_FOR_REVIEW"})", "HELD_FOR_REVIEW", "1"},
        {"an empty answer", OrderAction::Place, answered(200, ""), Kind::NotConfirmed, "HTTP 200: ", "", std::nullopt},
        {"a cancel taken", OrderAction::Cancel, answered(200, R"({"status":"CANCELLING"})"), Kind::Cancelled, "",
         "CANCELLING", std::nullopt},
        {"a cancel taken without a word", OrderAction::Cancel, answered(200, ""), Kind::Cancelled, "", "",
         std::nullopt},
        {"a cancel rejected", OrderAction::Cancel,
         answered(200, R"({"status":"REJECTED","description":"Order 11 is already filled"})"), Kind::Refused,
         "Order 11 is already filled", "REJECTED", std::nullopt},
        {"a cancel in a state nobody knows", OrderAction::Cancel, answered(200, R"({"status":"QUEUED"})"),
         Kind::NotConfirmed, R"(HTTP 200: {"status":"QUEUED"})", "QUEUED", std::nullopt},
        {"a 4xx refuses with its body", OrderAction::Place,
         answered(409, R"js({"errorCode":"100","description":"Order with this id already exists (x)"})js"),
         Kind::Refused, R"js(HTTP 409: {"errorCode":"100","description":"Order with this id already exists (x)"})js",
         "", std::nullopt},
        {"a 401", OrderAction::Cancel, answered(401, R"({"errorCode":"1","description":"Authorization required"})"),
         Kind::Refused, R"(HTTP 401: {"errorCode":"1","description":"Authorization required"})", "", std::nullopt},
        {"a redirect", OrderAction::Place, answered(302, "", {{"Location", "/login"}}), Kind::NotConfirmed,
         "the terminal redirected POST /api/orders/single to /login: the session may have expired", "", std::nullopt},
        {"a 5xx", OrderAction::Close, answered(503, "busy"), Kind::NotConfirmed, "HTTP 503 from " + kUrl + ": busy", "",
         std::nullopt},
        {"no answer in time", OrderAction::Place, no_answer("timed out", true, HttpFailure::Timeout::Answer),
         Kind::NotConfirmed, "no answer from " + kUrl + " within 30 s", "", std::nullopt},
        {"the connection dropped", OrderAction::Cancel, no_answer("Empty reply from server", true), Kind::NotConfirmed,
         "Empty reply from server", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The summary is the same for all rows, even cancels, because order_outcome only passes it
        // through and does not interpret it.
        auto outcome = order_outcome(c.action, c.answer, "POST /api/orders/single: BUY 1 AAPL MARKET GTC");
        // Holds for refusals, redirects and timeouts too: none of these rows may turn into an
        // error.
        ASSERT_THAT(outcome, IsOk());
        EXPECT_EQ(outcome->kind, c.kind);
        EXPECT_EQ(outcome->broker_text, c.broker_text);
        EXPECT_EQ(outcome->status, c.status);
        EXPECT_EQ(outcome->order_id, c.order_id);
        EXPECT_EQ(outcome->sent, "POST /api/orders/single: BUY 1 AAPL MARKET GTC");
    }
}

// Only a request that surely never reached the terminal is an error: nothing was sent.
TEST(OrderAnswer, ErrorsOnlyWhenNothingArrived) {
    // The flag is false here, so nothing can be working at the terminal, and the transport's
    // message is passed on as it is.
    EXPECT_THAT(order_outcome(OrderAction::Place, no_answer("Couldn't connect to server", false), "s"),
                HasError(Error::Kind::Http, "Couldn't connect to server"));
    // The message is empty, so the text is built from the timeout kind, the URL and the 10 s
    // bound.
    EXPECT_THAT(order_outcome(OrderAction::Close, no_answer("", false, HttpFailure::Timeout::Connect), "s"),
                HasError(Error::Kind::Http, "could not connect to " + kUrl + " within 10 s"));
    // The status shows that the terminal answered, so the request did arrive. Only the body was
    // lost, which leaves the outcome open instead of making it an error.
    HttpResponse unreadable;
    unreadable.status = 200;
    unreadable.body_error = "error decoding response body: incorrect header check";
    auto outcome = order_outcome(OrderAction::Place, HttpResult(unreadable), "s");
    ASSERT_THAT(outcome, IsOk());
    EXPECT_EQ(outcome->kind, Kind::NotConfirmed);
    EXPECT_EQ(outcome->broker_text,
              "the answer could not be read: error decoding response body: incorrect header check");
}

TEST(OrderAnswer, BodiesAreShownOnOneShortLine) {
    // Each run of whitespace becomes one space, so a newline and a tab together leave a single
    // space, and the trailing newline is dropped. The password's value is masked while its key
    // stays.
    EXPECT_EQ(answer_line("{\n  \"description\": \"no\",\n\t\"password\": \"pw\"\n}\n"),
              R"({ "description": "no", "password": "***" })");
    const std::string long_body(1000, 'x');
    // The dots are added after the limit, so a shortened line is three characters longer than
    // kShownAnswerLimit.
    EXPECT_EQ(answer_line(long_body), std::string(kShownAnswerLimit, 'x') + "...");
    // A body of nothing but spaces is shown as empty, not as a single space.
    EXPECT_EQ(answer_line("  "), "");
}

}  // namespace
}  // namespace quillon::dxtrade
