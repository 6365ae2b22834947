// Order entry: the order document's rules, and place/cancel/close against the simulated terminal.
#include <cmath>
#include <functional>
#include <limits>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diag.h"
#include "dxtrade/web_test_support.h"
#include "support/matchers.h"
#include "support/order_requests.h"

using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using namespace web_testing;
using ::testing::HasSubstr;

std::string payload(std::string_view side, double quantity, std::string_view type = "MARKET",
                    std::optional<double> limit = std::nullopt, std::optional<std::string_view> effect = std::nullopt,
                    std::optional<std::string_view> instrument = std::nullopt, std::string_view account = "1001") {
    return order::order_payload(account, "AAPL", side, quantity, type, limit, "GTC", effect, instrument,
                                "gwt-uid-1234-t");
}

TEST(HandleOrderDocument, WholeDocumentInKeyOrder) {
    EXPECT_EQ(payload("BUY", 10, "LIMIT", 190.5, "CLOSING", "12345"),
              R"({"accountId":"1001","directExchange":false,"legs":[{"instrumentId":12345,"positionEffect":"CLOSING",)"
              R"("ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":190.5,"orderSide":"BUY","orderType":"LIMIT",)"
              R"("quantity":10,"requestId":"gwt-uid-1234-t","timeInForce":"GTC"})");
    EXPECT_THAT(payload("BUY", 1, "MARKET", std::nullopt, std::nullopt, std::nullopt, ""),
                HasSubstr(R"("accountId":"")"));
}

TEST(HandleOrderDocument, SignedQuantity) {
    struct Case {
        const char* side;
        double quantity;
        const char* written;
    } cases[] = {
        {"BUY", 10, "10"},
        {"SELL", 10, "-10"},
        {"SELL", -10, "-10"},
        {"BUY", -10, "10"},
        {"BUY", 2.5, "2.5"},
        {"SELL", 2.5, "-2.5"},
        {"BUY", 0, "0.0"},
        {"SELL", 0, "-0.0"},
        {"sell", 3, "3"},
        {"BUY", std::nan(""), "null"},
        {"BUY", 1e30, "9223372036854775807"},
        {"SELL", 1e30, "-9223372036854775808"},  // saturates at the type's bounds
    };
    for (const auto& c : cases) {
        auto doc = nlohmann::json::parse(payload(c.side, c.quantity));
        EXPECT_EQ(doc["quantity"].dump(), c.written) << c.side << " " << c.quantity;
    }
}

TEST(HandleOrderDocument, LimitPriceOnlyForLimitTypes) {
    struct Case {
        const char* type;
        std::optional<double> price;
        std::optional<std::string> written;
    } cases[] = {
        {"LIMIT", 1.5, "1.5"},
        {"STOP_LIMIT", 2.0, "2.0"},
        {"MARKET", 1.5, std::nullopt},
        {"STOP", 1.5, std::nullopt},
        {"limit", 1.5, std::nullopt},
        {"LIMIT", std::nullopt, std::nullopt},
        {"LIMIT", std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        auto doc = nlohmann::json::parse(payload("BUY", 1, c.type, c.price));
        if (c.written) {
            ASSERT_TRUE(doc.contains("limitPrice")) << c.type;
            EXPECT_EQ(doc["limitPrice"].dump(), *c.written);
        } else {
            EXPECT_FALSE(doc.contains("limitPrice")) << c.type;
        }
        EXPECT_FALSE(doc.contains("stopPrice"));
    }
}

TEST(HandleOrderDocument, LegPositionEffectAndInstrumentId) {
    auto leg = [](std::optional<std::string_view> effect, std::optional<std::string_view> id) {
        return nlohmann::json::parse(payload("BUY", 1, "MARKET", std::nullopt, effect, id))["legs"][0];
    };
    EXPECT_EQ(leg(std::nullopt, std::nullopt)["positionEffect"], "OPENING");
    EXPECT_EQ(leg("CLOSING", std::nullopt)["positionEffect"], "CLOSING");
    EXPECT_EQ(leg("", std::nullopt)["positionEffect"], "");
    EXPECT_EQ(leg(std::nullopt, std::nullopt)["ratioQuantity"].dump(), "1");

    struct Case {
        const char* id;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"12345", 12345},
        {"+7", 7},
        {"-3", -3},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
        {"+-3", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
    };
    for (const auto& c : cases) {
        auto l = leg(std::nullopt, std::string_view(c.id));
        if (c.value) {
            ASSERT_TRUE(l.contains("instrumentId")) << c.id;
            EXPECT_EQ(l["instrumentId"].get<std::int64_t>(), *c.value);
        } else {
            EXPECT_FALSE(l.contains("instrumentId")) << c.id;
        }
    }
}

TEST(HandleOrderDocument, InvalidTextIsASerializeErrorPayload) {
    std::string p = order::order_payload("1001", "\xff\xfe", "BUY", 1, "MARKET", std::nullopt, "GTC", std::nullopt,
                                         std::nullopt, "gwt-uid-1000-x");
    EXPECT_THAT(p, ::testing::StartsWith("<serialize error: "));
}

TEST(HandleOrderDocument, RequestIdsAndUuids) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 200; ++i) {
        std::string id = order::request_id("trk");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(id, m, std::regex("gwt-uid-([0-9]+)-trk"))) << id;
        int n = std::stoi(m[1]);
        EXPECT_GE(n, 1000);
        EXPECT_LE(n, 9999);
        EXPECT_TRUE(std::regex_match(order::random_uuid(), uuid));
    }
}

struct HandleOrderSim : ::testing::Test {
    SimTerminal sim;
    std::shared_ptr<DxTradeHandle> handle = logged_in_handle(sim);
};

TEST_F(HandleOrderSim, PreCheckThenOrderWithTheSamePayloadAndHeaders) {
    ::testing::internal::CaptureStderr();
    auto answer = handle->place_order(order_request("AAPL", "SELL", 10, "LIMIT", 190.25, "DAY"));
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(answer->kind, OrderOutcome::Kind::Placed);
    EXPECT_EQ(answer->status, "ACCEPTED");

    auto pre = sim.terminal.requests_to("/api/prospectiveMetrics/orders/single");
    auto ord = sim.terminal.requests_to("/api/orders/single");
    ASSERT_EQ(pre.size(), 1u);
    ASSERT_EQ(ord.size(), 1u);
    EXPECT_EQ(pre[0].body, ord[0].body);
    auto doc = nlohmann::json::parse(ord[0].body);
    EXPECT_EQ(doc["quantity"].dump(), "-10");
    EXPECT_EQ(doc["accountId"], "1001");
    EXPECT_TRUE(std::regex_match(doc["requestId"].get<std::string>(),
                                 std::regex(std::string("gwt-uid-[0-9]{4}-") + kTrackingId)));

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
    for (const auto& r : {pre[0], ord[0]}) {
        EXPECT_EQ(sent_header_names(r), operations);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(header_of(r, "X-CSRF-Token"), "sim-csrf-token");
        EXPECT_EQ(header_of(r, "X-Atmosphere-tracking-id"), kTrackingId);
        EXPECT_EQ(header_of(r, "Origin"), sim.server.base_url());
        EXPECT_EQ(header_of(r, "Referer"), sim.server.base_url() + "/");
        EXPECT_EQ(sim::dxtrade::parse_cookie_header(header_of(r, "Cookie")).at("DXSESSION"), "sim-login-session");
    }

    const std::string base = sim.server.base_url();
    std::string expected = "[order] payload: " + ord[0].body + "\n" + "[order] POST " + base +
                           "/api/prospectiveMetrics/orders/single (pre-check)\n" +
                           "[order] pre-check response: " + default_scenario().precheck_body + "\n" + "[order] POST " +
                           base + "/api/orders/single (order)\n";
    EXPECT_EQ(err, expected);
}

// The preview is the request the operation then sends, request id aside; it sends and writes nothing.
TEST_F(HandleOrderSim, PreviewIsTheRequestTheOperationSends) {
    const std::regex request_id("gwt-uid-[0-9]{4}-[0-9a-f-]+");
    auto without_request_id = [&](const std::string& text) {
        return std::regex_replace(text, request_id, "gwt-uid-*");
    };
    struct Case {
        const char* name;
        const char* path;
        std::function<Result<std::string>()> preview;
        std::function<bool()> send;
    };
    auto order = [&](bool, const char* side, double quantity, const char* type, std::optional<double> limit,
                     std::optional<std::string_view> effect, std::optional<std::string_view> instrument) {
        (void)effect;
        (void)instrument;
        return [=, this] { return handle->preview_order(order_request("AAPL", side, quantity, type, limit, "GTC")); };
    };
    auto send_order = [&](const char* side, double quantity, const char* type, std::optional<double> limit) {
        return [=, this] {
            return handle->place_order(order_request("AAPL", side, quantity, type, limit, "GTC")).has_value();
        };
    };
    const std::vector<Case> cases{
        {"buy", "/api/orders/single", order(true, "BUY", 10, "MARKET", std::nullopt, std::nullopt, std::nullopt),
         send_order("BUY", 10, "MARKET", std::nullopt)},
        {"sell", "/api/orders/single", order(true, "SELL", 4, "MARKET", std::nullopt, "CLOSING", "77"),
         send_order("SELL", 4, "MARKET", std::nullopt)},
        {"limit", "/api/orders/single", order(true, "BUY", 2.5, "LIMIT", 190.25, std::nullopt, std::nullopt),
         send_order("BUY", 2.5, "LIMIT", 190.25)},
        {"cancel", "/api/orders/cancel", [&] { return handle->preview_cancel(order_with_id("chain/7", "A 1&2")); },
         [&] { return handle->cancel_order(order_with_id("chain/7", "A 1&2")).has_value(); }},
        {"close", "/api/positions/close", [&] { return handle->preview_close(position_close("PC1", "AAPL", 10, 10)); },
         [&] { return handle->close_position(position_close("PC1", "AAPL", 10, 10)).has_value(); }},
    };
    sim.terminal.set_forced("/api/orders/cancel", ForcedAnswer{200, R"({"status":"CANCELLING"})", {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = sim.terminal.requests().size();
        std::optional<std::string> preview;
        {
            diag::Capture lines(diag::Capture::Debug::On);
            auto shown = c.preview();
            ASSERT_THAT(shown, IsOk());
            preview = *shown;
            EXPECT_EQ(lines.text(), "");
        }
        EXPECT_EQ(sim.terminal.requests().size(), before);
        {
            diag::Capture lines;
            ASSERT_TRUE(c.send());
        }
        const SimHttpRequest sent = sim.terminal.requests_to(c.path).back();
        std::string expected = sent.method + " " + sim.server.base_url() + sent.target;
        if (sent.method != "DELETE") expected += "\n" + sent.body;
        EXPECT_EQ(without_request_id(*preview), without_request_id(expected));
        if (sent.method != "DELETE") {
            EXPECT_TRUE(std::regex_search(*preview, request_id));
        }
    }
    EXPECT_EQ(sim.terminal.requests_to("/api/orders/single").size(), 3u);
}

TEST_F(HandleOrderSim, FailedPreCheckStillPlacesTheOrder) {
    sim.terminal.set_forced("/api/prospectiveMetrics/orders/single", ForcedAnswer{500, "boom", {}});
    ::testing::internal::CaptureStderr();
    auto answer = handle->place_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY"));
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_THAT(answer, IsOk());
    EXPECT_THAT(err, HasSubstr("[order] pre-check failed (continuing): " + sim.server.base_url() +
                               "/api/prospectiveMetrics/orders/single: status code 500\n"));
    EXPECT_EQ(sim.terminal.requests_to("/api/orders/single").size(), 1u);
}

TEST_F(HandleOrderSim, RefusedOrderIsAnHttpErrorWithTheBody) {
    sim.terminal.set_forced("/api/orders/single", ForcedAnswer{422, R"({"error":"rejected"})", {}});
    ::testing::internal::CaptureStderr();
    auto answer = handle->place_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY"));
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().to_string(),
              "HTTP error: HTTP 422 from " + sim.server.base_url() + R"(/api/orders/single: {"error":"rejected"})");
}

TEST_F(HandleOrderSim, RequestsThatChangeTheAccountReachTheTerminalAtMostOnce) {
    // The terminal takes each request and dies before answering. A request sent on a kept-alive
    // connection (the search just before left one open) would be sent again on a new connection.
    struct Case {
        const char* path;
        std::function<bool()> call;
    };
    const std::vector<Case> cases = {
        {"/api/orders/single",
         [&] {
             return handle->place_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY")).has_value();
         }},
        {"/api/orders/cancel", [&] { return handle->cancel_order(order_with_id("c1", "1001")).has_value(); }},
        {"/api/positions/close",
         [&] { return handle->close_position(position_close("PC1", "AAPL", 10, 10)).has_value(); }},
        {"/api/shortlocate/issue", [&] { return handle->request_short_locate("GME", 100).has_value(); }},
        {"/api/shortlocate/accept", [&] { return handle->accept_short_locate("L1").has_value(); }},
        {"/api/shortlocate/decline", [&] { return handle->decline_short_locate("L1").has_value(); }},
    };
    ForcedAnswer dies;
    dies.drop = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        sim.terminal.set_forced(c.path, dies);
        ASSERT_THAT(handle->search_symbol("AAPL"), IsOk());
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(c.call());
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(sim.terminal.requests_to(c.path).size(), 1u);
    }
}

TEST_F(HandleOrderSim, CancelUsesTheCallersAccountEncoded) {
    sim.terminal.set_forced("/api/orders/cancel", ForcedAnswer{200, R"({"status":"CANCELLING"})", {}});
    auto answer = handle->cancel_order(order_with_id("chain/7", "A 1&2"));
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(answer->kind, OrderOutcome::Kind::Cancelled);
    EXPECT_EQ(answer->status, "CANCELLING");
    auto r = sim.terminal.requests_to("/api/orders/cancel");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "DELETE");
    EXPECT_EQ(r[0].query, "accountId=A%201%262&orderChainId=chain%2F7");
    EXPECT_EQ(r[0].body, "");
}

TEST_F(HandleOrderSim, ClosePositionNamesTheHandlesAccount) {
    auto answer = handle->close_position(position_close("PC1", "AAPL", 10, 10));
    ASSERT_THAT(answer, IsOk());
    auto doc = nlohmann::json::parse(sim.terminal.requests_to("/api/positions/close").at(0).body);
    EXPECT_EQ(doc["positionKey"], nlohmann::json({{"accountId", "1001"}, {"positionCode", "PC1"}, {"symbol", "AAPL"}}));
    EXPECT_TRUE(std::regex_match(
        doc["requestId"].get<std::string>(),
        std::regex("gwt-uid-[0-9]{4}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(header_of(sim.terminal.requests_to("/api/positions/close").at(0), "Content-Type"),
              "application/json; charset=UTF-8");

    auto no_account = logged_in_handle(sim, std::nullopt);
    sim.terminal.set_forced("/api/positions/close", ForcedAnswer{200, "{}", {}});
    ASSERT_THAT(no_account->close_position(position_close("PC2", "MSFT", 5, 5)), IsOk());
    auto doc2 = nlohmann::json::parse(sim.terminal.requests_to("/api/positions/close").at(1).body);
    EXPECT_EQ(doc2["positionKey"], nlohmann::json({{"positionCode", "PC2"}, {"symbol", "MSFT"}}));
    // Without an account the order names an empty one.
    ::testing::internal::CaptureStderr();
    ASSERT_THAT(no_account->place_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY")), IsOk());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nlohmann::json::parse(sim.terminal.requests_to("/api/orders/single").at(0).body)["accountId"], "");
}

}  // namespace
}  // namespace quillon::dxtrade
