// The simulated DXtrade account books: fills and what they do to positions and metrics, working and
// cancelled orders, closes, limit orders reached by quote moves, short locates, and the refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "dxtrade/account_book.h"
#include "dxtrade/push_scenario.h"
#include "dxtrade/web_terminal.h"
#include "sim/support/dxtrade_books.h"

namespace quillon::sim::dxtrade {
namespace {

using namespace book_testing;

// Each case runs one market order through a fresh book, then compares three views of the outcome:
// the reply's pushes, the book's own envelopes and the order history. Buys trade at the ask of
// 190.05 and sells at the bid of 189.95, so each expected number below follows from those two
// prices.
TEST(DxTradeBook, FillsMovePositionsAndMetrics) {
    // Held AAPL (quantity, cost basis) then one market order; what is held afterwards and the closed P&L.
    struct Case {
        // Shown by SCOPED_TRACE when a check in this case fails, since the checks themselves do
        // not name the case.
        const char* what;
        std::optional<std::pair<double, double>> held;
        // Signed: positive buys, negative sells. The sign also picks the side of the quote that
        // the expected price is taken from.
        double traded;
        std::optional<std::pair<double, double>> after;  // quantity, cost basis; none: position gone
        // None means the metrics must not contain dayClosedPl at all, which differs from a value
        // of zero.
        std::optional<double> closed_pl;
    };
    // Worked from the quote: adding averages (10 x 180.05 + 10 x 190.05) / 20 = 185.05; selling 4
    // held at 180 earns 4 x 9.95 = 39.8. Selling 15 against 10 earns 10 x 9.95 = 99.5 on the part
    // that closes, and the other 5 open a short at 189.95. Buying back 10 sold at 185 gives 10 x
    // (185 - 190.05) = -50.5.
    const Case cases[] = {
        {"opens a position at the ask", std::nullopt, 10, std::pair{10.0, 190.05}, std::nullopt},
        {"adds at the average price", std::pair{10.0, 180.05}, 10, std::pair{20.0, 185.05}, std::nullopt},
        {"a partial sale keeps the basis", std::pair{10.0, 180.0}, -4, std::pair{6.0, 180.0}, 39.8},
        {"a sale of everything removes it", std::pair{10.0, 180.0}, -10, std::nullopt, 99.5},
        {"a larger sale turns it short at the bid", std::pair{10.0, 180.0}, -15, std::pair{-5.0, 189.95}, 99.5},
        {"buying back a short loses", std::pair{-10.0, 185.0}, 10, std::nullopt, -50.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as an explicit array because a default Json would dump as null, and the case with
        // nothing held needs the text [].
        Json positions = Json::array();
        if (c.held)
            positions.push_back({{"uid", "p1"},
                                 {"symbol", "AAPL"},
                                 {"positionKey", {{"positionCode", "AAPL"}}},
                                 {"quantity", c.held->first},
                                 {"costBasis", c.held->second}});
        AccountBook book = book_with(positions.dump());
        BookIds ids;
        BookReply reply = book.place(order_doc("AAPL", c.traded, "MARKET"), kQuotes, kIncrements, ids, kNow);
        ASSERT_EQ(reply.status, 200) << reply.body;
        // The order of the pushes is part of what is checked: the order first, then the positions
        // it changed, then the metrics. Later checks pick pushes by index and rely on it.
        EXPECT_EQ(types_of(reply.pushes), (std::vector<std::string>{"ORDERS", "POSITIONS", "ACCOUNT_METRICS"}));

        Json after = body_of(book.positions_envelope());
        if (c.after) {
            ASSERT_EQ(after.size(), 1u);
            EXPECT_DOUBLE_EQ(after[0]["quantity"].get<double>(), c.after->first);
            // The basis is compared with a tolerance because averaging in doubles need not land on
            // the exact decimal.
            EXPECT_NEAR(after[0]["costBasis"].get<double>(), c.after->second, 1e-9);
        } else {
            EXPECT_TRUE(after.empty()) << after;
        }
        Json metrics = body_of(book.metrics_envelope())["allMetrics"];
        const double price = c.traded > 0 ? 190.05 : 189.95;
        // Funds fall by the signed value of the trade, so a sale raises them: buying 10 leaves
        // 10000 - 1900.5 = 8099.5, and selling 15 gives 10000 + 2849.25 = 12849.25. The expected
        // value is rounded to cents to drop the noise of the multiplication.
        EXPECT_DOUBLE_EQ(metrics["availableFunds"].get<double>(), std::round((10000.0 - c.traded * price) * 100) / 100);
        // A fill moves the available funds and the closed P&L, but equity stays at its starting
        // figure.
        EXPECT_EQ(metrics["equity"], 10000.0);
        if (c.closed_pl)
            EXPECT_DOUBLE_EQ(metrics["dayClosedPl"].get<double>(), *c.closed_pl);
        else
            EXPECT_FALSE(metrics.contains("dayClosedPl"));

        // The filled order goes out once as final, then lives on only in the history.
        Json pushed = body_of(reply.pushes[0]);
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_EQ(pushed[0]["status"], "COMPLETED");
        EXPECT_EQ(pushed[0]["averagePrice"], price);
        // The filled quantity keeps the sign of the order, so a sale reports a negative number.
        EXPECT_EQ(pushed[0]["filledQuantity"], c.traded);
        EXPECT_TRUE(body_of(book.orders_envelope()).empty());
        EXPECT_EQ(body_of(book.history_envelope()).back()["orderId"], pushed[0]["orderId"]);
    }
}

// One book takes four orders in turn, and the last check counts what is still open, so an order
// added or removed here changes that count.
TEST(DxTradeBook, OrdersWorkFillOrAreRejected) {
    AccountBook book = book_with("[]");
    BookIds ids;
    // A LIMIT buy below the ask works; one at or above it fills at the ask.
    BookReply working = book.place(order_doc("AAPL", 5, "LIMIT", 150.0), kQuotes, kIncrements, ids, kNow);
    ASSERT_EQ(working.status, 200);
    // The reply only says that the order was taken: its status is ACCEPTED while the push and the
    // book say WORKING. The first order on fresh ids gets 1001, and its chain id is the same
    // number.
    EXPECT_EQ(
        Json::parse(working.body),
        (Json{{"orderId", 1001}, {"orderChainId", 1001}, {"requestId", "gwt-uid-1234-t"}, {"status", "ACCEPTED"}}));
    // An order that merely works touches neither positions nor metrics, so ORDERS goes out alone.
    EXPECT_EQ(types_of(working.pushes), std::vector<std::string>{"ORDERS"});
    Json open = body_of(book.orders_envelope());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["status"], "WORKING");
    EXPECT_EQ(open[0]["limitPrice"], 150.0);
    EXPECT_EQ(open[0]["legs"][0],
              (Json{{"instrument", "AAPL"}, {"positionEffect", "OPENING"}, {"quantity", 5.0}, {"price", 150.0}}));

    // A sell limit crosses when the bid is at or above it. Here 189.0 is under the bid of 189.95,
    // so the order fills at once, and at the better bid price rather than at its own limit.
    BookReply crossing = book.place(order_doc("AAPL", -3, "LIMIT", 189.0), kQuotes, kIncrements, ids, kNow);
    Json pushed = body_of(crossing.pushes.at(0));
    ASSERT_EQ(pushed.size(), 1u);  // only the order that changed: the one that just filled
    EXPECT_EQ(pushed[0]["status"], "COMPLETED");
    EXPECT_EQ(pushed[0]["averagePrice"], 189.95);
    EXPECT_EQ(pushed[0]["side"], "SELL");

    // STOP orders carry no price and work until cancelled; MARKET without a quote is rejected.
    EXPECT_EQ(types_of(book.place(order_doc("MSFT", 1, "STOP"), kQuotes, kIncrements, ids, kNow).pushes),
              std::vector<std::string>{"ORDERS"});
    BookReply rejected = book.place(order_doc("TSLA", 1, "MARKET"), kQuotes, kIncrements, ids, kNow);
    // A market rejection is not an HTTP error: the request succeeds with 200, and the REJECTED
    // status with its reason travels on the ORDERS push.
    ASSERT_EQ(rejected.status, 200);
    Json last = body_of(rejected.pushes.at(0)).back();
    EXPECT_EQ(last["status"], "REJECTED");
    EXPECT_EQ(last["statusDescription"], "No market for TSLA");
    // The AAPL limit and the MSFT stop are still open. The filled sale and the rejected TSLA order
    // have left the working list.
    EXPECT_EQ(body_of(book.orders_envelope()).size(), 2u);
}

// The starting position gives cost but no costBasis, and its code differs from its symbol, so the
// close below has to find it by code and derive the basis.
TEST(DxTradeBook, CancelAndCloseChangeTheBook) {
    AccountBook book = book_with(
        R"([{"uid":"p1","symbol":"AAPL","positionKey":{"instrumentId":1234,"positionCode":"POS-1"},"quantity":10,"cost":1800.0}])");
    BookIds ids;
    book.place(order_doc("MSFT", 2, "LIMIT", 400.0), kQuotes, kIncrements, ids, kNow);

    // Cancelling goes by chain id, passed as text. The later time lets the check on modifiedTime
    // tell the moment of the cancel from the moment the order was placed.
    BookReply cancelled = book.cancel("1001", kNow + 5);
    EXPECT_EQ(cancelled.status, 200);
    Json pushed = body_of(cancelled.pushes.at(0));
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]["status"], "CANCELED");
    EXPECT_EQ(pushed[0]["modifiedTime"], kNow + 5);
    EXPECT_TRUE(body_of(book.orders_envelope()).empty());

    // Closed by its code at the bid; the cost basis comes from cost / quantity.
    BookReply closed = book.close("POS-1", std::nullopt, kQuotes, ids, kNow);
    ASSERT_EQ(closed.status, 200) << closed.body;
    EXPECT_EQ(types_of(closed.pushes), (std::vector<std::string>{"ORDERS", "POSITIONS", "ACCOUNT_METRICS"}));
    EXPECT_TRUE(body_of(closed.pushes[1]).empty());
    // The basis is 1800 / 10 = 180, so selling 10 at the bid of 189.95 realises 10 x 9.95 = 99.5.
    EXPECT_EQ(body_of(closed.pushes[2])["allMetrics"]["dayClosedPl"], 99.5);
    Json order = body_of(closed.pushes[0]).back();
    EXPECT_EQ(order["type"], "MARKET");
    // With no quantity given, the close trades the whole position with the opposite sign: 10 held
    // becomes an order for -10.
    EXPECT_EQ(order["quantity"], -10.0);
    EXPECT_EQ(order["legs"][0]["positionEffect"], "CLOSING");
    // The history holds both finished orders, the cancelled MSFT limit and the market order that
    // the close created.
    EXPECT_EQ(body_of(book.history_envelope()).size(), 2u);
}

TEST(DxTradeBook, RefusalsSayWhy) {
    AccountBook book = book_with(R"([{"symbol":"AAPL","quantity":1}])");
    BookIds ids;
    Json no_legs = order_doc("AAPL", 1, "MARKET");
    no_legs.erase("legs");
    Json zero = order_doc("AAPL", 0, "MARKET");
    Json text_quantity = order_doc("AAPL", 1, "MARKET");
    // A quantity sent as text is not converted, even when it reads as a number, and gets the same
    // refusal as zero.
    text_quantity["quantity"] = "1";
    Json number_type = order_doc("AAPL", 1, "MARKET");
    // An orderType that is not a string is reported as an empty name, which is why the expected
    // message ends in two quotes with nothing between them.
    number_type["orderType"] = 5;
    struct Case {
        BookReply reply;
        int status;
        std::string error;
    };
    // Order 1001 has to be placed and cancelled before the table is built, because the table's
    // entries call the book as they are initialised. The limit of 1.0 lies far below the ask, so
    // the order works instead of filling and can still be cancelled.
    book.place(order_doc("AAPL", 1, "LIMIT", 1.0), kQuotes, kIncrements, ids, kNow);
    book.cancel("1001", kNow);
    // A finished order and an unknown one are refused differently: cancelling 1001 again gives 409
    // with its final status, while chain id 9 was not issued here and gives 404. Order types are
    // matched by exact case, so limit is not LIMIT.
    const Case cases[] = {
        {book.place(no_legs, kQuotes, kIncrements, ids, kNow), 400, "Malformed order: a leg with a symbol is required"},
        {book.place(zero, kQuotes, kIncrements, ids, kNow), 400, "Malformed order: quantity must be a non-zero number"},
        {book.place(text_quantity, kQuotes, kIncrements, ids, kNow), 400,
         "Malformed order: quantity must be a non-zero number"},
        {book.place(order_doc("AAPL", 1, "limit", 1.0), kQuotes, kIncrements, ids, kNow), 400,
         "Unsupported order type \"limit\""},
        {book.place(number_type, kQuotes, kIncrements, ids, kNow), 400, "Unsupported order type \"\""},
        {book.place(order_doc("AAPL", 1, "LIMIT"), kQuotes, kIncrements, ids, kNow), 400,
         "Malformed order: a LIMIT order needs a positive limitPrice"},
        {book.cancel("1001", kNow), 409, "Order 1001 is already CANCELED"},
        {book.cancel("9", kNow), 404, "No working order with chain id 9"},
        {book.close("MSFT", std::nullopt, kQuotes, ids, kNow), 404, "No open position MSFT"},
        {book.issue_locate("AAPL", "0", {}, ids, kNow), 400, "Quantity must be a positive whole number"},
        {book.issue_locate("AAPL", "5x", {}, ids, kNow), 400, "Quantity must be a positive whole number"},
        {book.answer_locate("SL-77", true, kNow), 404, "No short locate SL-77"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.error;
        EXPECT_EQ(Json::parse(c.reply.body)["description"], c.error);
        // A refused request leaves clients with nothing to update, so no push may come with it.
        EXPECT_TRUE(c.reply.pushes.empty()) << c.error;
    }
    // A scenario part that is not the JSON it should be is served as given and never changes.
    AccountBook fixed = book_with("not json");
    EXPECT_EQ(fixed.positions_envelope(), R"({"type":"POSITIONS","accountId":"A1","body":not json})");
    // With positions that cannot be parsed there is nothing to apply a fill to, so an otherwise
    // valid order is turned down with 409.
    EXPECT_EQ(fixed.place(order_doc("AAPL", 1, "MARKET"), kQuotes, kIncrements, ids, kNow).status, 409);
}

TEST(DxTradeBook, ShortLocatesAreQuotedAnsweredOrExpire) {
    AccountBook book = book_with("[]");
    BookIds ids;
    const std::map<std::string, LocateOffer> offers{
        {"GME", LocateOffer{300, 0.05, std::chrono::seconds(60), "SIM-LOCATE"}}};

    // The request asks for 500 but the offer covers 300, so the quote is for 300 and costs 300 x
    // 0.05 = 15.0, not the 25.0 that 500 would cost. The offer's 60 seconds become 60,000 on the
    // clock, which counts in milliseconds.
    BookReply issued = book.issue_locate("GME", "500", offers, ids, kNow);
    EXPECT_EQ(Json::parse(issued.body), (Json{{"id", "SL-1"}, {"status", "PENDING"}}));
    ASSERT_EQ(types_of(issued.pushes), (std::vector<std::string>{"SHORT_LOCATE_REQUEST", "SHORT_LOCATE_QUOTE"}));
    Json quote = body_of(issued.pushes[1]);
    EXPECT_EQ(quote["status"], "QUOTED");
    EXPECT_EQ(quote["requestedQuantity"], 500);
    EXPECT_EQ(quote["availableQuantity"], 300);
    EXPECT_EQ(quote["totalCost"], 15.0);
    EXPECT_EQ(quote["destination"], "SIM-LOCATE");
    EXPECT_EQ(quote["expirationTime"], kNow + 60'000);

    BookReply accepted = book.answer_locate("SL-1", true, kNow + 1000);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(body_of(accepted.pushes.at(0))["status"], "ACCEPTED");
    // A quote can be answered once. Declining it after it was accepted changes nothing, and the
    // refusal names the state it is already in.
    EXPECT_EQ(Json::parse(book.answer_locate("SL-1", false, kNow).body)["description"],
              "Short locate SL-1 is ACCEPTED");

    // Past its expiry an offer can no longer be taken, and the client is told it expired.
    book.issue_locate("GME", "10", offers, ids, kNow);
    // One millisecond past the 60,000 of the offer. Unlike the plain refusals, this 409 does carry
    // a push, since the quote's state has changed to EXPIRED.
    BookReply late = book.answer_locate("SL-2", true, kNow + 60'001);
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(Json::parse(late.body)["description"], "Short locate SL-2 has expired");
    EXPECT_EQ(body_of(late.pushes.at(0))["status"], "EXPIRED");

    // A symbol nobody lends is refused at once.
    BookReply refused = book.issue_locate("AAPL", "10", offers, ids, kNow);
    ASSERT_EQ(types_of(refused.pushes), (std::vector<std::string>{"SHORT_LOCATE_REQUEST", "SHORT_LOCATE_STATUS"}));
    EXPECT_EQ(body_of(refused.pushes[1])["status"], "REJECTED");
    EXPECT_EQ(body_of(refused.pushes[1])["message"], "No shares of AAPL available to borrow");
}

// Through the terminal: requests name their account, and quote moves fill limit orders and are pushed.
TEST(DxTradeTerminal, RequestsReachTheNamedAccountAndQuoteMovesFillLimits) {
    WebScenario s;
    // Lets the requests below go through without a login first.
    s.check_session = false;
    WebAccount a1;
    a1.id = "A1";
    WebAccount a2;
    a2.id = "A2";
    s.accounts = {a1, a2};
    s.current_account = "A1";
    // These prices lie off the 0.01 tick on purpose: the envelope must show 100.00 for the bid,
    // and the ask counts as 100.10.
    s.quotes = {{"AAPL", 100.004, 100.104, 0.01}};
    s.locate_destinations = {"SIM-LOCATE"};
    WebTerminal terminal(s);
    std::vector<std::string> frames;
    terminal.set_push_sink([&](const std::string& f) { frames.push_back(f); });
    auto request = [&](std::string method, std::string path, std::string query, std::string body = {}) {
        return terminal.handle(http_request(std::move(method), std::move(path), std::move(query), std::move(body)));
    };
    // A frame is some text up to the first bar and then the envelope, so the JSON starts one
    // character after the bar.
    auto last_body = [&] {
        const std::string& f = frames.back();
        return body_of(f.substr(f.find('|') + 1));
    };

    // The snapshot: the current account's book, the destinations, then the quotes on their tick.
    std::vector<std::string> snapshot_types;
    for (const auto& step : terminal.push_scenario().steps) {
        // std::get throws if a step is anything but SendText, so the snapshot has to consist of
        // text frames alone.
        const std::string& text = std::get<push::SendText>(step).text;
        snapshot_types.push_back(type_of(text.substr(text.find('|') + 1)));
    }
    EXPECT_EQ(snapshot_types, (std::vector<std::string>{"ACCOUNTS", "ACCOUNT_METRICS", "POSITIONS", "ORDERS",
                                                        "SHORT_LOCATE_DESTINATIONS", "QUOTE"}));
    EXPECT_EQ(body_of(terminal.quotes_envelope())[0]["bid"], 100.0);

    Json doc = order_doc("AAPL", 1, "LIMIT", 99.5);
    doc["accountId"] = "A2";
    EXPECT_EQ(request("POST", "/api/orders/single", "", doc.dump()).status, 200);
    doc["accountId"] = "NOPE";
    // A new id keeps this refusal about the account, because an id that was already taken is
    // refused for that reason.
    doc["requestId"] = "gwt-uid-1234-nope";
    auto unknown = request("POST", "/api/orders/single", "", doc.dump());
    EXPECT_EQ(unknown.status, 403);
    EXPECT_EQ(unknown.body, R"({"description":"Account NOPE not available"})");
    // The working order belongs to A2. Looked up under A1 it is not found, so one account cannot
    // cancel the order of another.
    EXPECT_EQ(request("DELETE", "/api/orders/cancel", "accountId=A1&orderChainId=1001").status, 404);

    // Down 50 ticks the ask is 99.6 and nothing fills; 10 more and the order of A2 fills at 99.5.
    frames.clear();
    terminal.move_quotes({-50});
    EXPECT_EQ(frames.size(), 1u);
    // Moves add up: 100.10 less 50 ticks is 99.60, and 10 more give 99.50, which meets the limit
    // exactly. An unrounded ask of 99.504 would still lie above it. This move adds four frames to
    // the earlier one: QUOTE, ORDERS, POSITIONS and ACCOUNT_METRICS.
    terminal.move_quotes({-10});
    ASSERT_EQ(frames.size(), 5u);
    // One share bought at 99.5 takes the funds from 8000 to 7900.5.
    EXPECT_EQ(last_body()["allMetrics"]["availableFunds"], 7900.5);
    EXPECT_EQ(body_of(frames[1].substr(frames[1].find('|') + 1))[0]["ask"], 99.5);
    Json filled = body_of(frames[2].substr(frames[2].find('|') + 1));
    EXPECT_EQ(filled[0]["status"], "COMPLETED");
    EXPECT_EQ(filled[0]["account"], "A2");
    EXPECT_EQ(filled[0]["averagePrice"], 99.5);

    // Cancel and short locates with an empty account id act on the current account.
    EXPECT_EQ(request("POST", "/api/shortlocate/issue", "accountId=&symbol=GME&quantity=5").status, 200);
    EXPECT_EQ(Json::parse(frames.back().substr(frames.back().find('|') + 1))["accountId"], "A1");
    // The scenario names a destination but offers no GME shares, so the request ends in a
    // rejection even though the HTTP call succeeds.
    EXPECT_EQ(last_body()["status"], "REJECTED");
    // The body names a symbol under positionKey but has no legs and no position code, and is
    // answered with 400.
    EXPECT_EQ(request("POST", "/api/positions/close", "", R"({"positionKey":{"symbol":"AAPL"}})").status, 400);
}

}  // namespace
}  // namespace quillon::sim::dxtrade
