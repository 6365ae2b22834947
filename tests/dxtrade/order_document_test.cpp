// The web terminal's order and close documents: what is refused before sending and why, the default
// time in force by order type, prices and quantities as their decimals, a close signed against its
// position, request ids.
#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dxtrade/handle.h"
#include "dxtrade/order_document.h"
#include "support/matchers.h"
#include "support/order_requests.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::dxtrade::order {
namespace {

// What the handle states: its order types, times in force and their defaults.
BrokerCapabilities caps() {
    // Built on the first call only; every later call returns a copy. The handle is a temporary
    // that just gives up its capabilities, so a null HTTP client and an empty cookie jar are
    // enough.
    static const BrokerCapabilities stated =
        DxTradeHandle("http://127.0.0.1:9", "", "", nullptr, CookieJar{}, std::nullopt, false).capabilities();
    return stated;
}

// The document of an order that passes the checks (none when it does not).
std::optional<nlohmann::json> document(const OrderRequest& request, std::optional<double> tick = 0.01,
                                       std::optional<std::int64_t> instrument = std::nullopt) {
    // With the default tick of 0.01 a limit price has to lie on whole cents, so a test that uses
    // another grid, or none, must pass its own.
    auto doc = checked_order(request, caps(), tick, instrument);
    // The reason for the refusal is dropped here, so tests that look at the reason call
    // checked_order themselves.
    if (!doc) return std::nullopt;
    return nlohmann::json::parse(order_payload("1001", *doc, "gwt-uid-1234-t"));
}

TEST(OrderDocument, WholeDocumentInKeyOrder) {
    // The request states 10 and SELL apart; the payload joins them into a quantity of -10 and
    // still names the side.
    auto doc = checked_order(order_request("AAPL", "SELL", 10, "LIMIT", 190.5, "GTC"), caps(), 0.01, 12345);
    ASSERT_THAT(doc, IsOk());
    // Compared as text rather than as parsed JSON, so a change in key order, spacing or number
    // format fails too.
    EXPECT_EQ(order_payload("1001", *doc, "gwt-uid-1234-t"),
              R"({"accountId":"1001","directExchange":false,"legs":[{"instrumentId":12345,"positionEffect":"OPENING",)"
              R"("ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":190.5,"orderSide":"SELL","orderType":"LIMIT",)"
              R"("quantity":-10,"requestId":"gwt-uid-1234-t","timeInForce":"GTC"})");
    // The terms meant for reading keep the quantity unsigned, because the word SELL already gives
    // the direction.
    EXPECT_EQ(order_terms(*doc), "SELL 10 AAPL LIMIT 190.5 GTC");
}

TEST(OrderDocument, RefusedBeforeSending) {
    // A market order that would otherwise pass, so the stop price is the one thing left to refuse.
    OrderRequest stop = order_request("AAPL", "BUY", 1, "MARKET");
    stop.stop_price = 180.0;
    // Each request is wrong in one respect. Sides and order types are matched by exact case, hence
    // "buy" and "limit" among the refusals. NaN and infinity are listed beside zero because each
    // needs turning away as well: NaN compares false with everything, and infinity is greater than
    // zero.
    const std::pair<OrderRequest, std::string> cases[] = {
        {order_request("AAPL", "buy", 1, "MARKET"), "Unsupported side: buy"},
        {order_request("AAPL", "SHORT", 1, "MARKET"), "Unsupported side: SHORT"},
        {order_request("AAPL", "BUY", 1, "STOP"), "Unsupported order type: STOP"},
        {order_request("AAPL", "BUY", 1, "limit", 10.0), "Unsupported order type: limit"},
        {order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "GTD"), "Unsupported time in force: GTD"},
        {order_request("AAPL", "BUY", 0, "MARKET"), "Order quantity must be a positive number: 0"},
        {order_request("AAPL", "BUY", -2, "MARKET"), "Order quantity must be a positive number: -2"},
        {order_request("AAPL", "BUY", std::nan(""), "MARKET"), "Order quantity must be a positive number: nan"},
        {order_request("AAPL", "BUY", 1, "LIMIT"), "Limit price required for LIMIT orders"},
        {order_request("AAPL", "BUY", 1, "LIMIT", 0.0), "Limit price must be a positive number: 0"},
        {order_request("AAPL", "BUY", 1, "LIMIT", std::numeric_limits<double>::infinity()),
         "Limit price must be a positive number: inf"},
        {order_request("AAPL", "BUY", 1, "LIMIT", 190.005),
         "price 190.005 is not on the price grid of AAPL (tick 0.01)"},
        {stop, "Stop prices cannot be sent to the web terminal"},
    };
    // The tick matters to just one row: 190.005 is 19000.5 steps of 0.01, halfway between two grid
    // prices.
    for (const auto& [request, text] : cases)
        EXPECT_THAT(checked_order(request, caps(), 0.01, std::nullopt), HasError(Error::Kind::Config, text)) << text;
}

TEST(OrderDocument, TimeInForceByOrderType) {
    // No time in force is given in the first two requests, so the default of the order type shows:
    // GTC for MARKET, DAY for LIMIT. The next two state one, and it replaces the default.
    EXPECT_EQ((*document(order_request("AAPL", "BUY", 1, "MARKET")))["timeInForce"], "GTC");
    EXPECT_EQ((*document(order_request("AAPL", "BUY", 1, "LIMIT", 190.0)))["timeInForce"], "DAY");
    EXPECT_EQ((*document(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY")))["timeInForce"], "DAY");
    EXPECT_EQ((*document(order_request("AAPL", "BUY", 1, "LIMIT", 190.0, "IOC")))["timeInForce"], "IOC");
    // A market order carries no limit price, whatever the request held.
    EXPECT_FALSE(document(order_request("AAPL", "BUY", 1, "MARKET", 190.0))->contains("limitPrice"));
}

TEST(OrderDocument, PricesAndQuantitiesGoOutAsTheirDecimals) {
    // The expected value is text because a double compared with a double would hide how the number
    // is written.
    struct Case {
        double limit;
        std::optional<double> tick;
        const char* written;
    } cases[] = {
        {10.03 + 0.02, 0.01, "10.05"},  // 10.049999999999999 as computed
        {0.1 + 0.2, 0.1, "0.3"},       {4123.25, 0.25, "4123.25"},
        {1.08715, 0.00001, "1.08715"}, {10.03 + 0.02, std::nullopt, "10.05"},  // no grid: the decimal to ten places
        {185.5, 0.05, "185.5"},
    };
    for (const auto& c : cases) {
        auto doc = document(order_request("AAPL", "BUY", 1, "LIMIT", c.limit), c.tick);
        // Stops the test on a refused price, since the next line dereferences the document.
        ASSERT_TRUE(doc) << c.written;
        // The JSON library writes a double with as many digits as it takes to read it back, so an
        // uncorrected 0.1 + 0.2 would appear as 0.30000000000000004.
        EXPECT_EQ((*doc)["limitPrice"].dump(), c.written);
    }
    // Quantities have no tick to snap to, yet they lose their floating-point residue as well.
    EXPECT_EQ((*document(order_request("AAPL", "SELL", 2.5, "MARKET")))["quantity"].dump(), "-2.5");
    EXPECT_EQ((*document(order_request("AAPL", "BUY", 0.1 + 0.2, "MARKET")))["quantity"].dump(), "0.3");
    // A whole quantity has to be stored as a JSON integer: the library would write the double 1e6
    // as 1000000.0.
    EXPECT_EQ((*document(order_request("AAPL", "BUY", 1e6, "MARKET")))["quantity"].dump(), "1000000");
}

TEST(OrderDocument, TheGridOfAnInstrument) {
    Instrument i;
    // With neither a precision nor an increment there is no grid, which is different from a grid
    // of zero.
    EXPECT_EQ(price_tick(i), std::nullopt);
    i.precision = 2;
    // Two decimals give a step of 0.01. That value is derived, so the comparison allows for
    // rounding in the last bits, while the stated increment below is compared exactly.
    EXPECT_DOUBLE_EQ(*price_tick(i), 0.01);
    i.priceIncrement = 0.05;  // over the precision
    EXPECT_EQ(price_tick(i), 0.05);
    // A zero increment counts as not stated, and the tick falls back to the precision.
    i.priceIncrement = 0;
    EXPECT_DOUBLE_EQ(*price_tick(i), 0.01);
}

TEST(CloseDocument, TheQuantityGoesOppositeThePosition) {
    // The size is signed, negative for a short position, while the quantity to close is given as a
    // positive number.
    auto close = [](double size, double quantity) {
        auto doc = checked_close(position_close("30715623", "AAPL", size, quantity, "1234"));
        return doc ? std::optional(nlohmann::json::parse(close_payload("ACC-1", *doc, "gwt-uid-1000-x")))
                   : std::nullopt;
    };
    // Closing 50 of a long 100 sells, so -50 goes out. The instrument id is given as the text
    // "1234" but written as a number.
    EXPECT_EQ(close(100, 50)->dump(),
              R"({"accountId":"ACC-1","legs":[{"instrumentId":1234,"positionCode":"30715623","positionEffect":)"
              R"("CLOSING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":0,"orderType":"MARKET","quantity":-50,)"
              R"("requestId":"gwt-uid-1000-x","timeInForce":"GTC"})");
    // Closing part of a short position buys, so the sign turns positive.
    EXPECT_EQ((*close(-40, 20))["quantity"], 20);
    EXPECT_EQ((*close(-40, 40))["quantity"], 40);
    EXPECT_EQ((*close(0.3, 0.1 + 0.2))["quantity"].dump(), "-0.3");  // all of it, a hair over in doubles
    EXPECT_EQ((*close(7, 3.5))["quantity"].dump(), "-3.5");

    auto doc = checked_close(position_close("30715623", "AAPL", 100, 50));
    ASSERT_THAT(doc, IsOk());
    EXPECT_EQ(close_terms(*doc), "SELL 50 AAPL MARKET GTC closing position 30715623");
    // The key must be left out altogether: contains would still be true for a key holding null.
    EXPECT_FALSE(nlohmann::json::parse(close_payload(std::nullopt, *doc, "r")).contains("accountId"));
    EXPECT_FALSE(nlohmann::json::parse(close_payload(std::nullopt, *doc, "r"))["legs"][0].contains("instrumentId"));
}

TEST(CloseDocument, RefusedBeforeSending) {
    PositionCloseRequest no_code = position_close("", "AAPL", 10, 5);
    // Covers a key that is absent; the second case below covers one that is present but empty.
    // Both get the same refusal.
    no_code.position.positionKey.reset();
    // For the position of size 0, a quantity of 5 is also more than it holds, so the expected text
    // shows that the empty position is tested first. The last case compares 11 with the magnitude
    // of -10, so shorts have the same limit as longs.
    const std::pair<PositionCloseRequest, std::string> cases[] = {
        {no_code, "the position has no position code to close it by"},
        {position_close("", "AAPL", 10, 5), "the position has no position code to close it by"},
        {position_close("P1", "AAPL", 0, 5), "the position in AAPL holds nothing to close"},
        {position_close("P1", "AAPL", 10, 0), "Close quantity must be a positive number: 0"},
        {position_close("P1", "AAPL", 10, -5), "Close quantity must be a positive number: -5"},
        {position_close("P1", "AAPL", 10, 10.5), "Close quantity 10.5 is more than the 10 the position in AAPL holds"},
        {position_close("P1", "AAPL", -10, 11), "Close quantity 11 is more than the 10 the position in AAPL holds"},
    };
    for (const auto& [request, text] : cases)
        EXPECT_THAT(checked_close(request), HasError(Error::Kind::Config, text)) << text;
}

TEST(OrderDocument, RequestIdsAreRandomUuidsInTheClientsForm) {
    // The fixed 4 and the [89ab] digit are the version and variant marks of a random UUID.
    const std::regex form("gwt-uid-([0-9]{4})-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen, uuids;
    for (int i = 0; i < 1000; ++i) {
        // Kept in a named string because the match results point into it.
        const std::string id = request_id();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(id, m, form)) << id;
        // The pattern alone would let 0000 to 0999 through; the number must not begin with a zero.
        EXPECT_GE(std::stoi(m[1]), 1000);
        seen.insert(id);
        // Skips 13 characters, "gwt-uid-" (8), four digits and a dash, which leaves the bare UUID.
        uuids.insert(id.substr(13));
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(uuids.size(), 1000u);  // the number in front is no part of what keeps them apart
}

TEST(OrderDocument, InvalidTextIsASerializeErrorPayload) {
    // These two bytes are not valid UTF-8. The check accepts them as a symbol, so the trouble
    // first shows when the document is written out.
    auto doc = checked_order(order_request("\xff\xfe", "BUY", 1, "MARKET"), caps(), std::nullopt, std::nullopt);
    ASSERT_THAT(doc, IsOk());
    // The library throws on such text when dumping; order_payload must turn that into a marked
    // string instead of letting the exception out.
    EXPECT_THAT(order_payload("1001", *doc, "gwt-uid-1000-x"), ::testing::StartsWith("<serialize error: "));
}

}  // namespace
}  // namespace quillon::dxtrade::order
