// Order entry against the simulated terminal: the pre-check and the order with the session's headers,
// previews that are the requests sent, limit prices checked against the instrument's grid before
// sending, the defaults of the time in force, closes by the position's code and quantity, and what
// a terminal that takes a request and never answers leaves open.
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diag.h"
#include "dxtrade/web_test_support.h"
#include "support/matchers.h"
#include "support/order_requests.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using namespace web_testing;
using ::testing::HasSubstr;

// Drives order, cancel and close calls through a logged-in handle against a simulated terminal,
// then checks both the returned outcome and the requests the terminal recorded. Fixture tests get
// their own terminal and handle, so request counts start fresh, but they add up within a test:
// later checks build on earlier sends. The terminal is declared before the handle because the
// handle is created from it. Answers are forced by path before the call they should affect. Calls
// stopped locally come back as errors and leave the counts unchanged, while whatever the terminal
// did with an order comes back as an outcome.
struct HandleOrderSim : ::testing::Test {
    SimTerminal sim;
    std::shared_ptr<DxTradeHandle> handle = logged_in_handle(sim);
};

TEST_F(HandleOrderSim, PreCheckThenOrderWithTheSamePayloadAndHeaders) {
    std::string err;
    // Starts as an error so that the assertion below can pass only if place_order really assigned
    // an answer inside the block.
    Result<OrderOutcome> answer = Error::config("not sent");
    {
        // The capture lives only for this block, so its text is copied out before it ends and the
        // assertions run outside it.
        diag::Capture lines(diag::Capture::Debug::On);
        answer = handle->place_order(order_request("AAPL", "SELL", 10, "LIMIT", 190.25, "DAY"));
        err = lines.text();
    }
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(answer->kind, OrderOutcome::Kind::Placed);
    EXPECT_EQ(answer->status, "ACCEPTED");

    auto pre = sim.terminal.requests_to("/api/prospectiveMetrics/orders/single");
    auto ord = sim.terminal.requests_to("/api/orders/single");
    ASSERT_EQ(pre.size(), 1u);
    ASSERT_EQ(ord.size(), 1u);
    // Compared as whole text, request id included: the terminal must check exactly the order it
    // then receives.
    EXPECT_EQ(pre[0].body, ord[0].body);
    auto doc = nlohmann::json::parse(ord[0].body);
    // The sign carries the side, so SELL 10 travels as -10. Comparing the dumped text also pins it
    // as a whole number, since -10.0 would dump differently.
    EXPECT_EQ(doc["quantity"].dump(), "-10");
    EXPECT_EQ(doc["accountId"], "1001");
    EXPECT_EQ(doc["legs"][0]["instrumentId"], 1234);  // from the instrument's details, asked for the grid
    // The summary keeps the quantity unsigned next to the side. The request id is generated for
    // the order, so the expected text takes it from the body that was sent.
    EXPECT_EQ(answer->sent, "POST /api/orders/single: SELL 10 AAPL LIMIT 190.25 DAY (requestId " +
                                doc["requestId"].get<std::string>() + ")");

    // The Operations header set, in order, with the session's values.
    const std::vector<std::string> operations{"Content-Type",
                                              "Accept",
                                              "Accept-Language",
                                              "Accept-Encoding",
                                              "X-Requested-With",
                                              "X-CSRF-Token",
                                              "X-Atmosphere-tracking-id",
                                              "Sec-CH-UA",
                                              "Sec-CH-UA-Mobile",
                                              "Sec-CH-UA-Platform",
                                              "Sec-Fetch-Dest",
                                              "Sec-Fetch-Mode",
                                              "Sec-Fetch-Site",
                                              "Origin",
                                              "Referer",
                                              "Cookie"};
    // Both requests must carry the same headers. The names are compared as an ordered list, so a
    // missing, extra or moved header fails.
    for (const auto& r : {pre[0], ord[0]}) {
        EXPECT_EQ(sent_header_names(r), operations);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(header_of(r, "X-CSRF-Token"), "sim-csrf-token");
        EXPECT_EQ(header_of(r, "X-Atmosphere-tracking-id"), kTrackingId);
        EXPECT_EQ(header_of(r, "Origin"), sim.server.base_url());
        EXPECT_EQ(header_of(r, "Referer"), sim.server.base_url() + "/");
        EXPECT_EQ(sim::dxtrade::parse_cookie_header(header_of(r, "Cookie")).at("DXSESSION"), "sim-login-session");
    }

    // The order's lines are debug lines: QUILLON_DEBUG shows them, a normal run writes none.
    const std::string base = sim.server.base_url();
    // The whole capture is compared, so this fixes the order of steps too: payload, pre-check, its
    // response, then the order. An additional debug line on this path would fail the test.
    std::string expected = "[order] payload: " + ord[0].body + "\n" + "[order] POST " + base +
                           "/api/prospectiveMetrics/orders/single (pre-check)\n" +
                           "[order] pre-check response: " + default_scenario().precheck_body + "\n" + "[order] POST " +
                           base + "/api/orders/single (order)\n";
    EXPECT_EQ(err, expected);
    diag::Capture quiet(diag::Capture::Debug::Off);
    ASSERT_THAT(handle->place_order(order_request("AAPL", "BUY", 1, "MARKET")), IsOk());
    EXPECT_EQ(quiet.text(), "");
}

// The preview is the request the operation then sends, request id aside; it sends and writes nothing.
TEST_F(HandleOrderSim, PreviewIsTheRequestTheOperationSends) {
    // Matches the fixed prefix, four digits, a hyphen and then a run of hex digits and hyphens, so
    // it stops at the quote that closes the JSON string.
    const std::regex request_id("gwt-uid-[0-9]{4}-[0-9a-f-]+");
    // A preview and the later send each get their own id, so both texts are masked before they are
    // compared. For example, gwt-uid-1234-ab-9f becomes gwt-uid-*.
    auto without_request_id = [&](const std::string& text) {
        return std::regex_replace(text, request_id, "gwt-uid-*");
    };
    // Holds the calls as functions so that nothing runs while the table is built. The path must be
    // the one the send uses, because requests are counted and fetched by it.
    struct Case {
        const char* name;
        const char* path;
        std::function<Result<std::string>()> preview;
        std::function<bool()> send;
    };
    // The returned lambda outlives this call's parameters, so it copies them; capturing them by
    // reference would leave it reading dead variables.
    auto order = [&](const char* side, double quantity, const char* type, std::optional<double> limit) {
        return [=, this] { return handle->preview_order(order_request("AAPL", side, quantity, type, limit, "GTC")); };
    };
    // Takes the same arguments as the preview builder above, and both fix GTC, so a pair in the
    // table describes one and the same order.
    auto send_order = [&](const char* side, double quantity, const char* type, std::optional<double> limit) {
        return [=, this] {
            return handle->place_order(order_request("AAPL", side, quantity, type, limit, "GTC")).has_value();
        };
    };
    // The cancel row uses a slash, a space and an ampersand on purpose: its preview has to show
    // the encoded query, not the raw ids.
    const std::vector<Case> cases{
        {"buy", "/api/orders/single", order("BUY", 10, "MARKET", std::nullopt),
         send_order("BUY", 10, "MARKET", std::nullopt)},
        {"sell", "/api/orders/single", order("SELL", 4, "MARKET", std::nullopt),
         send_order("SELL", 4, "MARKET", std::nullopt)},
        {"limit", "/api/orders/single", order("BUY", 2.5, "LIMIT", 190.25), send_order("BUY", 2.5, "LIMIT", 190.25)},
        {"cancel", "/api/orders/cancel", [&] { return handle->preview_cancel(order_with_id("chain/7", "A 1&2")); },
         [&] { return handle->cancel_order(order_with_id("chain/7", "A 1&2")).has_value(); }},
        {"close", "/api/positions/close", [&] { return handle->preview_close(position_close("PC1", "AAPL", 10, 10)); },
         [&] { return handle->close_position(position_close("PC1", "AAPL", 10, 10)).has_value(); }},
    };
    sim.terminal.set_forced("/api/orders/cancel", ForcedAnswer{200, R"({"status":"CANCELLING"})", {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Buy, sell and limit share one path, so the count before each preview is 0, 1 and 2 in
        // turn. A fixed expectation of zero would fail from the second row on.
        const std::size_t before = sim.terminal.requests_to(c.path).size();
        std::optional<std::string> preview;
        {
            // Debug output is switched on here, the setting in which placing an order does write
            // lines, so an empty capture shows that the preview itself is silent.
            diag::Capture lines(diag::Capture::Debug::On);
            auto shown = c.preview();
            ASSERT_THAT(shown, IsOk());
            preview = *shown;
            EXPECT_EQ(lines.text(), "");
        }
        EXPECT_EQ(sim.terminal.requests_to(c.path).size(), before);
        {
            diag::Capture lines;
            ASSERT_TRUE(c.send());
        }
        // Earlier rows may have used the same path, so the request just sent is the last one
        // recorded.
        const SimHttpRequest sent = sim.terminal.requests_to(c.path).back();
        // A preview is the method, a space and the full URL, followed by a newline and the body.
        // The cancel is a DELETE without a body, so it ends after the URL and has no request id to
        // look for.
        std::string expected = sent.method + " " + sim.server.base_url() + sent.target;
        if (sent.method != "DELETE") expected += "\n" + sent.body;
        EXPECT_EQ(without_request_id(*preview), without_request_id(expected));
        if (sent.method != "DELETE") {
            // After masking, a real id and a literal placeholder look alike, so the unmasked
            // preview is checked for an id of the right form.
            EXPECT_TRUE(std::regex_search(*preview, request_id));
        }
    }
    // One send each for buy, sell and limit; the previews added none.
    EXPECT_EQ(sim.terminal.requests_to("/api/orders/single").size(), 3u);
}

// The pre-check is advisory: a 500 is logged and the order still goes out. A redirect is
// different, because it tells something about the session the order would use as well.
TEST_F(HandleOrderSim, APreCheckThatFailsStopsTheOrderOnlyWhenRedirected) {
    sim.terminal.set_forced("/api/prospectiveMetrics/orders/single", ForcedAnswer{500, "boom", {}});
    diag::Capture lines(diag::Capture::Debug::On);
    auto answer = handle->place_order(order_request("AAPL", "BUY", 1, "MARKET"));
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(answer->kind, OrderOutcome::Kind::Placed);
    EXPECT_THAT(lines.text(), HasSubstr("[order] pre-check failed (continuing): " + sim.server.base_url() +
                                        "/api/prospectiveMetrics/orders/single: status code 500\n"));
    EXPECT_EQ(sim.terminal.requests_to("/api/orders/single").size(), 1u);

    // Sent to the login page, the pre-check says the session is gone: the order is not sent into it.
    sim.terminal.set_forced("/api/prospectiveMetrics/orders/single",
                            ForcedAnswer{302, "", {}, {{"Location", "/login"}}});
    // This is a Login error and not an open outcome, because the order itself was never sent and
    // its fate is therefore known.
    EXPECT_THAT(handle->place_order(order_request("AAPL", "BUY", 1, "MARKET")),
                HasError(Error::Kind::Login,
                         "the web terminal's session expired; the order was not sent: the terminal redirected "
                         "POST /api/prospectiveMetrics/orders/single to /login: the session may have expired"));
    // Still the one order from the first half of the test.
    EXPECT_EQ(sim.terminal.requests_to("/api/orders/single").size(), 1u);
}

// A limit price off the instrument's grid never leaves; its details are asked for once per symbol.
TEST_F(HandleOrderSim, LimitPricesAreCheckedAgainstTheGridBeforeSending) {
    // With a tick of 0.01, 190.005 is 19000.5 steps, halfway between two valid prices. It is
    // refused rather than rounded to either one.
    EXPECT_THAT(handle->place_order(order_request("AAPL", "BUY", 1, "LIMIT", 190.005)),
                HasError(Error::Kind::Config, "price 190.005 is not on the price grid of AAPL (tick 0.01)"));
    // The preview applies the same check, so it never shows an order that placing would refuse for
    // its price.
    EXPECT_THAT(handle->preview_order(order_request("AAPL", "BUY", 1, "LIMIT", 190.005)),
                HasError(Error::Kind::Config, "price 190.005 is not on the price grid of AAPL (tick 0.01)"));
    // The sum is computed in binary floating point and may miss 190.05 by a tiny amount. The grid
    // check has to tolerate that, and the price sent has to be the clean one.
    ASSERT_THAT(handle->place_order(order_request("AAPL", "BUY", 1, "LIMIT", 190.03 + 0.02)), IsOk());
    ASSERT_THAT(handle->get_instrument_info("AAPL"), IsOk());
    // Two refused calls, one placed order and a direct lookup all needed the details of AAPL, yet
    // the terminal was asked once.
    EXPECT_EQ(sim.terminal.requests_to("/api/instruments/info").size(), 1u);
    const auto sent = sim.terminal.requests_to("/api/orders/single");
    ASSERT_EQ(sent.size(), 1u);
    // The comma after the price is part of the match, so a value with leftover digits such as
    // 190.05000000000001 would not pass.
    EXPECT_NE(sent[0].body.find(R"("limitPrice":190.05,)"), std::string::npos) << sent[0].body;

    // No details, no check: a limit order for a symbol the terminal does not describe is not sent.
    EXPECT_THAT(
        handle->place_order(order_request("ZZZZ", "BUY", 1, "LIMIT", 10.0)),
        HasError(Error::Kind::Config,
                 ::testing::StartsWith("cannot check the limit price against the price grid of ZZZZ: HTTP 404")));
    // The single pre-check belongs to the order at 190.05. The off-grid price and the unknown
    // symbol were both stopped before their pre-check, not just before the order.
    EXPECT_TRUE(sim.terminal.requests_to("/api/prospectiveMetrics/orders/single").size() == 1u);
}

// Without a time in force, a market order gets GTC and a limit order gets DAY. The third order
// shows that an explicit value wins over the market default.
TEST_F(HandleOrderSim, TheTimeInForceDefaultsByOrderType) {
    ASSERT_THAT(handle->place_order(order_request("AAPL", "BUY", 1, "MARKET")), IsOk());
    ASSERT_THAT(handle->place_order(order_request("AAPL", "BUY", 1, "LIMIT", 150.0)), IsOk());
    ASSERT_THAT(handle->place_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY")), IsOk());
    std::vector<std::string> sent;
    for (const auto& r : sim.terminal.requests_to("/api/orders/single"))
        sent.push_back(nlohmann::json::parse(r.body)["timeInForce"]);
    EXPECT_EQ(sent, (std::vector<std::string>{"GTC", "DAY", "DAY"}));
    // An unsupported value is refused locally, so the count below stays at the three orders
    // already sent.
    EXPECT_THAT(handle->place_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "FOK")),
                HasError(Error::Kind::Config, "Unsupported time in force: FOK"));
    EXPECT_EQ(sim.terminal.requests_to("/api/orders/single").size(), 3u);
}

// A refusal by the terminal is a successful call with a Refused outcome, not an error. Callers
// must look at the kind, since a result that holds a value does not mean the order was placed.
TEST_F(HandleOrderSim, RefusedOrderCarriesTheTerminalsBody) {
    sim.terminal.set_forced("/api/orders/single", ForcedAnswer{422, R"({"description":"rejected"})", {}});
    auto answer = handle->place_order(order_request("AAPL", "BUY", 1, "MARKET"));
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(answer->kind, OrderOutcome::Kind::Refused);
    EXPECT_EQ(answer->broker_text, R"(HTTP 422: {"description":"rejected"})");
}

TEST_F(HandleOrderSim, RequestsThatChangeTheAccountReachTheTerminalAtMostOnce) {
    // The terminal takes each request and dies before answering. A request sent on a kept-alive
    // connection (the search just before left one open) would be sent again on a new connection.
    // What the terminal did with it is unknown: not confirmed, never refused.
    struct Case {
        const char* path;
        std::function<Result<OrderOutcome>()> call;
    };
    const std::vector<Case> cases = {
        {"/api/orders/single", [&] { return handle->place_order(order_request("AAPL", "BUY", 1, "MARKET")); }},
        {"/api/orders/cancel", [&] { return handle->cancel_order(order_with_id("c1", "1001")); }},
        {"/api/positions/close", [&] { return handle->close_position(position_close("PC1", "AAPL", 10, 10)); }},
    };
    ForcedAnswer dies;
    dies.drop = true;
    // Only the path under test is made to drop, so the search before it still gets a normal
    // answer. The search is repeated in each round because the drop ends the connection that the
    // previous one left open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        sim.terminal.set_forced(c.path, dies);
        ASSERT_THAT(handle->search_symbol("AAPL"), IsOk());
        auto outcome = c.call();
        // The lost answer is not an error: an error would suggest that nothing was sent, and a
        // caller might then order twice.
        ASSERT_THAT(outcome, IsOk());
        EXPECT_EQ(outcome->kind, OrderOutcome::Kind::NotConfirmed);
        EXPECT_FALSE(outcome->broker_text.empty());
        // Exactly one recorded request means that the call reached the terminal and was not
        // repeated.
        EXPECT_EQ(sim.terminal.requests_to(c.path).size(), 1u);
    }
    // The short locate calls are checked only for failing after a single request, as there is no
    // order outcome to compare here.
    for (const char* path : {"/api/shortlocate/issue", "/api/shortlocate/accept", "/api/shortlocate/decline"}) {
        sim.terminal.set_forced(path, dies);
        ASSERT_THAT(handle->search_symbol("AAPL"), IsOk());
        // Picks the call that belongs to the path. The path is wrapped in a string because
        // comparing the raw pointers would not compare their text.
        EXPECT_FALSE(std::string(path) == "/api/shortlocate/issue"
                         ? handle->request_short_locate("GME", 100).has_value()
                     : std::string(path) == "/api/shortlocate/accept" ? handle->accept_short_locate("L1").has_value()
                                                                      : handle->decline_short_locate("L1").has_value());
        EXPECT_EQ(sim.terminal.requests_to(path).size(), 1u) << path;
    }
}

// Taken, pushed, and never answered: the order works at the terminal while its outcome is open.
TEST(HandleOrderUnanswered, ATakenOrderWithoutAnAnswerIsNotConfirmed) {
    WebScenario scenario = default_scenario();
    // Only the order path hangs. The instrument details and the pre-check that come before a limit
    // order are still answered.
    scenario.take_and_hang_paths = {"/api/orders/single"};
    SimTerminal sim(scenario);
    HttpClientOptions options;
    // Keeps the wait short, and appears in the expected text below as 0.5 s.
    options.request_timeout = std::chrono::milliseconds(500);
    CookieJar jar;
    // This test builds its handle directly to give it a client with a short timeout, so the
    // session cookie has to be put into the jar by hand.
    ASSERT_TRUE(jar.merge_set_cookie("DXSESSION=sim-login-session"));
    DxTradeHandle handle(sim.server.base_url(), "sim-csrf-token", kTrackingId,
                         std::make_shared<const HttpClient>(options), std::move(jar), "1001", false);
    // The pushes come on the server's thread.
    std::mutex mutex;
    std::vector<std::string> pushed;
    sim.terminal.set_push_sink([&](const std::string& frame) {
        std::lock_guard lock(mutex);
        pushed.push_back(frame);
    });
    auto outcome = handle.place_order(order_request("AAPL", "BUY", 1, "LIMIT", 150.0));
    ASSERT_THAT(outcome, IsOk());
    EXPECT_EQ(outcome->kind, OrderOutcome::Kind::NotConfirmed);
    EXPECT_EQ(outcome->broker_text, "no answer from " + sim.server.base_url() + "/api/orders/single within 0.5 s");
    // The lock is still needed after place_order has returned, because the sink runs on another
    // thread and nothing here has waited for that thread.
    std::lock_guard lock(mutex);
    // The push shows the order as WORKING although the caller got no answer. Reporting it as
    // refused or failed would be wrong.
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_NE(pushed[0].find(R"("status":"WORKING")"), std::string::npos);
}

// The account comes from the order passed in, not from the handle's own 1001. The summary shows
// the ids as given, while the query carries them encoded.
TEST_F(HandleOrderSim, CancelUsesTheCallersAccountEncoded) {
    sim.terminal.set_forced("/api/orders/cancel", ForcedAnswer{200, R"({"status":"CANCELLING"})", {}});
    auto answer = handle->cancel_order(order_with_id("chain/7", "A 1&2"));
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(answer->kind, OrderOutcome::Kind::Cancelled);
    EXPECT_EQ(answer->status, "CANCELLING");
    EXPECT_EQ(answer->order_id, "chain/7");
    EXPECT_EQ(answer->sent, "DELETE /api/orders/cancel: order chain chain/7 of A 1&2");
    auto r = sim.terminal.requests_to("/api/orders/cancel");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "DELETE");
    // The space becomes %20, the ampersand %26 and the slash %2F. A raw ampersand would end the
    // account value early and cancel under the wrong account.
    EXPECT_EQ(r[0].query, "accountId=A%201%262&orderChainId=chain%2F7");
    EXPECT_EQ(r[0].body, "");
    // An order without an id is refused before anything is sent, so the count below stays at one.
    EXPECT_THAT(handle->cancel_order(Order{}), HasError(Error::Kind::Config, "the order has no id to cancel it by"));
    EXPECT_EQ(sim.terminal.requests_to("/api/orders/cancel").size(), 1u);
}

// A close names the position by its code and the part to close, as the terminal's clients do:
// never an opening order.
TEST_F(HandleOrderSim, ClosePositionNamesThePositionAndThePart) {
    // The position holds 10 and 4 of them are closed. The instrument id is given as the text 77
    // and travels as a number.
    auto answer = handle->close_position(position_close("PC1", "AAPL", 10, 4, "77"));
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(answer->kind, OrderOutcome::Kind::Placed);
    EXPECT_EQ(answer->status, "CLOSING");
    const auto sent = sim.terminal.requests_to("/api/positions/close");
    ASSERT_EQ(sent.size(), 1u);
    auto doc = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(doc["accountId"], "1001");
    // Parsed JSON is compared, so the order of the keys does not matter, but an additional key in
    // the leg would fail.
    EXPECT_EQ(doc["legs"], nlohmann::json::parse(R"([{"instrumentId":77,"positionCode":"PC1",)"
                                                 R"("positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"}])"));
    // Closing part of a long position is a sale, so 4 travels as -4, with the same sign rule as an
    // order.
    EXPECT_EQ(doc["quantity"], -4);
    EXPECT_EQ(answer->sent, "POST /api/positions/close: SELL 4 AAPL MARKET GTC closing position PC1 (requestId " +
                                doc["requestId"].get<std::string>() + ")");
    EXPECT_TRUE(sim.terminal.requests_to("/api/orders/single").empty());
    EXPECT_EQ(header_of(sent[0], "Content-Type"), "application/json; charset=UTF-8");

    // More than the position holds never leaves.
    EXPECT_THAT(handle->close_position(position_close("PC1", "AAPL", 6, 7)),
                HasError(Error::Kind::Config, "Close quantity 7 is more than the 6 the position in AAPL holds"));
    EXPECT_EQ(sim.terminal.requests_to("/api/positions/close").size(), 1u);

    // A handle without an account must leave the field out of the body altogether. It also closes
    // 6 of 6, the largest quantity the check allows.
    auto no_account = logged_in_handle(sim, std::nullopt);
    ASSERT_THAT(no_account->close_position(position_close("PC1", "AAPL", 6, 6)), IsOk());
    // Index 1 is the second close the terminal recorded, the one from the handle without an
    // account.
    EXPECT_FALSE(
        nlohmann::json::parse(sim.terminal.requests_to("/api/positions/close").at(1).body).contains("accountId"));
}

}  // namespace
}  // namespace quillon::dxtrade
