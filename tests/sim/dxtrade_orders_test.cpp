// The simulated DXtrade terminal's order rules: a hedging account's positions and their closes, the
// session's request ids (and the request log that shows them), price increments, times in force, an
// expired session, and requests carried out but never answered.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <cstdio>
#include <fstream>

#include "dxtrade/account_book.h"
#include "dxtrade/web_terminal.h"
#include "sim/support/dxtrade_books.h"
#include "tool/request_log.h"

namespace quillon::sim::dxtrade {
namespace {

using namespace book_testing;

// Two AAPL positions, long and short, each with its own code.
constexpr const char* kHedgedAapl =
    R"([{"uid":"h1","symbol":"AAPL","positionKey":{"instrumentId":1234,"positionCode":"30715623"},"quantity":100,"costBasis":185.0},)"
    R"({"uid":"h2","symbol":"AAPL","positionKey":{"instrumentId":1234,"positionCode":"30715624"},"quantity":-40,"costBasis":191.0}])";

// The last argument makes the book a hedging one. The metrics start with available funds only, so
// a dayClosedPl seen later must come from a close made in the test.
AccountBook hedging_book() { return book_with(kHedgedAapl, R"({"availableFunds":10000.0})", true); }

// Quantity by position code.
std::map<std::string, double> held(const AccountBook& book) {
    // Read from the envelope that clients get, not from the book's internals. Each position needs
    // a positionCode and a quantity, or the conversion throws; two positions with the same code
    // would show as one entry.
    std::map<std::string, double> out;
    for (const auto& p : body_of(book.positions_envelope()))
        out[p["positionKey"]["positionCode"].get<std::string>()] = p["quantity"].get<double>();
    return out;
}

// The quantity is signed against the position: negative to close a long one, positive to close a
// short one. Leaving out the code builds the leg that a hedging account must refuse.
Json closing_doc(const std::string& symbol, double quantity, std::optional<std::string> code, const char* id) {
    Json doc = order_doc(symbol, quantity, "MARKET", std::nullopt, id);
    doc["legs"][0]["positionEffect"] = "CLOSING";
    if (code) doc["legs"][0]["positionCode"] = *code;
    return doc;
}

TEST(DxTradeHedging, OpeningOrdersOpenPositionsBesideTheOthers) {
    AccountBook book = hedging_book();
    BookIds ids;
    BookReply bought = book.place(order_doc("AAPL", 10, "MARKET"), kQuotes, kIncrements, ids, kNow);
    ASSERT_EQ(bought.status, 200) << bought.body;
    // The sale would fit into the long 100 or the new long 10, so it shows that an opening order
    // is not netted even when something opposite is held.
    BookReply sold = book.place(order_doc("AAPL", -5, "MARKET", std::nullopt, "r2"), kQuotes, kIncrements, ids, kNow);
    ASSERT_EQ(sold.status, 200) << sold.body;
    // Neither order touched the positions already held: the sale opened a short one of its own.
    EXPECT_EQ(held(book), (std::map<std::string, double>{
                              {"30715623", 100}, {"30715624", -40}, {"50000001", 10}, {"50000002", -5}}));
    // The code made for the new position is written back into the order's leg, which lets a client
    // tie the fill to the position it opened.
    EXPECT_EQ(body_of(sold.pushes.at(0))[0]["legs"][0]["positionCode"], "50000002");
    // Nothing was closed, so no closed P&L may appear, although one of the orders was a sale.
    EXPECT_FALSE(body_of(book.metrics_envelope())["allMetrics"].contains("dayClosedPl"));

    // The same orders on a netting account trade the one AAPL position.
    AccountBook netting = book_with(R"([{"symbol":"AAPL","positionKey":{"positionCode":"AAPL"},"quantity":100}])");
    netting.place(order_doc("AAPL", 10, "MARKET"), kQuotes, kIncrements, ids, kNow);
    // Both orders here carry the same default request id and both count: the book does not look at
    // repeated ids, the terminal does. The one position ends at 100 + 10 - 5 = 105.
    netting.place(order_doc("AAPL", -5, "MARKET"), kQuotes, kIncrements, ids, kNow);
    EXPECT_EQ(held(netting), (std::map<std::string, double>{{"AAPL", 105}}));
}

TEST(DxTradeHedging, ClosesReduceOnlyTheNamedPosition) {
    AccountBook book = hedging_book();
    BookIds ids;
    // The close operation with a quantity, as the terminal's clients send it: opposite the position.
    BookReply part = book.close("30715623", -40, kQuotes, ids, kNow);
    ASSERT_EQ(part.status, 200) << part.body;
    EXPECT_EQ(held(book), (std::map<std::string, double>{{"30715623", 60}, {"30715624", -40}}));
    const Json order = body_of(part.pushes.at(0)).back();
    // The whole leg is compared, so a field added to or dropped from a filled closing leg fails
    // here. Quantities keep the sign of the trade, and nothing remains to be filled.
    EXPECT_EQ(order["legs"][0], (Json{{"instrument", "AAPL"},
                                      {"positionEffect", "CLOSING"},
                                      {"positionCode", "30715623"},
                                      {"quantity", -40.0},
                                      {"filledQuantity", -40.0},
                                      {"remainingQuantity", 0},
                                      {"averagePrice", 189.95}}));
    // The close call names no time in force, and the order it creates is recorded as GTC.
    EXPECT_EQ(order["tif"], "GTC");
    // 40 sold at the bid of 189.95 against a basis of 185 make 40 x 4.95 = 198.0.
    EXPECT_DOUBLE_EQ(body_of(book.metrics_envelope())["allMetrics"]["dayClosedPl"].get<double>(), 198.0);

    // An order whose leg closes the short position buys it back, leaving the long one.
    BookReply bought_back = book.place(closing_doc("AAPL", 40, "30715624", "r2"), kQuotes, kIncrements, ids, kNow);
    ASSERT_EQ(bought_back.status, 200) << bought_back.body;
    EXPECT_EQ(held(book), (std::map<std::string, double>{{"30715623", 60}}));

    // Without a quantity the close takes all of it.
    ASSERT_EQ(book.close("30715623", std::nullopt, kQuotes, ids, kNow).status, 200);
    EXPECT_TRUE(held(book).empty());
}

TEST(DxTradeHedging, ClosesThatDoNotFitAreRefused) {
    AccountBook book = hedging_book();
    BookIds ids;
    struct Case {
        BookReply reply;
        int status;
        std::string description;
    };
    // All of these run against one book while the table is built, so a refusal that changed
    // something would upset the entries after it. A missing position gives 404, one that the
    // quantity or symbol does not fit gives 409, and a leg without a code gives 400 as malformed.
    // Messages about size show it without a sign: -101 is reported as 101.
    const Case cases[] = {
        {book.close("999", -1, kQuotes, ids, kNow), 404, "No open position 999"},
        {book.close("30715623", -101, kQuotes, ids, kNow), 409, "Position 30715623 holds 100: cannot close 101"},
        {book.close("30715623", 10, kQuotes, ids, kNow), 409,
         "Position 30715623 holds 100: a closing quantity of 10 does not reduce it"},
        {book.close("30715624", -1, kQuotes, ids, kNow), 409,
         "Position 30715624 holds -40: a closing quantity of -1 does not reduce it"},
        {book.place(closing_doc("AAPL", -10, std::nullopt, "c1"), kQuotes, kIncrements, ids, kNow), 400,
         "Malformed order: a CLOSING leg on a hedging account needs a positionCode"},
        {book.place(closing_doc("AAPL", -150, "30715623", "c2"), kQuotes, kIncrements, ids, kNow), 409,
         "Position 30715623 holds 100: cannot close 150"},
        {book.place(closing_doc("MSFT", -1, "30715623", "c3"), kQuotes, kIncrements, ids, kNow), 409,
         "Position 30715623 is not in MSFT"},
        {book.place(closing_doc("AAPL", -1, "31", "c4"), kQuotes, kIncrements, ids, kNow), 404, "No open position 31"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.description;
        EXPECT_EQ(Json::parse(c.reply.body)["description"], c.description);
        EXPECT_TRUE(c.reply.pushes.empty()) << c.description;
    }
    // Both positions are as they were at the start, and no refused order was left working.
    EXPECT_EQ(held(book), (std::map<std::string, double>{{"30715623", 100}, {"30715624", -40}}));
    EXPECT_TRUE(body_of(book.orders_envelope()).empty());
}

TEST(DxTradeHedging, AWorkingClosingLimitFillsOnlyWhileItsPositionHoldsEnough) {
    AccountBook book = hedging_book();
    BookIds ids;
    Json limit = closing_doc("AAPL", -80, "30715623", "l1");
    // The helper builds a market order, so type and price are replaced here. At 195.0 the sale
    // lies above the bid of 189.95 and has to wait.
    limit["orderType"] = "LIMIT";
    limit["limitPrice"] = 195.0;
    ASSERT_EQ(book.place(limit, kQuotes, kIncrements, ids, kNow).status, 200);
    // The waiting limit reserves nothing: 50 can still be sold from the 100 although 80 are
    // promised to it. The fit is checked again when the limit is reached.
    ASSERT_EQ(book.close("30715623", -50, kQuotes, ids, kNow).status, 200);  // 50 left, the limit wants 80

    // The bid equals the limit, which is enough to trigger the sale.
    const std::vector<MarketQuote> higher{{"AAPL", 195.0, 195.1, 0.01}};
    auto pushes = book.on_quotes(higher, ids, kNow);
    ASSERT_FALSE(pushes.empty());
    const Json order = body_of(pushes[0]).back();
    // The order is rejected as a whole; it does not sell the 50 that are left, and the position
    // stays at 50.
    EXPECT_EQ(order["status"], "REJECTED");
    EXPECT_EQ(order["statusDescription"], "Position 30715623 no longer holds 80 to close");
    EXPECT_EQ(held(book), (std::map<std::string, double>{{"30715623", 50}, {"30715624", -40}}));
}

// The account holds both AAPL positions whether or not it is hedging. The session check is off, so
// tests can send requests without a login.
WebScenario one_account(bool hedging = false) {
    WebScenario s;
    s.check_session = false;
    WebAccount a;
    a.id = "A1";
    a.hedging = hedging;
    a.positions_json = kHedgedAapl;
    s.accounts = {a};
    s.current_account = "A1";
    s.quotes = kQuotes;
    return s;
}

std::string temp_path() {
    // mkstemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/quillon-sim-log-XXXXXX";
    const int fd = ::mkstemp(name);
    // Only the name is wanted, so the descriptor is closed at once. The empty file stays behind,
    // and the caller has to remove it.
    if (fd >= 0) ::close(fd);
    return name;
}

TEST(DxTradeTerminal, RequestIdsAreTakenOncePerSessionAndLogged) {
    WebTerminal terminal(one_account(true));
    std::vector<std::string> frames;
    terminal.set_push_sink([&](const std::string& f) { frames.push_back(f); });
    auto post = [&](const std::string& path, const Json& doc) {
        return terminal.handle(http_request("POST", path, "", doc.dump()));
    };

    EXPECT_EQ(post("/api/orders/single", order_doc("AAPL", 1, "MARKET", std::nullopt, "id-1")).status, 200);
    const std::size_t pushed = frames.size();
    // Quantity, type and price all differ from the first order; the id alone makes it a duplicate.
    auto again = post("/api/orders/single", order_doc("AAPL", 2, "LIMIT", 150.0, "id-1"));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(Json::parse(again.body),
              (Json{{"errorCode", "100"}, {"description", "Order with this id already exists (id-1)"}}));
    EXPECT_EQ(frames.size(), pushed);  // nothing taken, nothing pushed

    // An order refused outright claims no id; one without an id is refused.
    EXPECT_EQ(post("/api/orders/single", order_doc("AAPL", 1, "BAD", std::nullopt, "id-2")).status, 400);
    // Using id-2 again succeeds only because the refused order before it did not claim the id.
    EXPECT_EQ(post("/api/orders/single", order_doc("AAPL", 1, "LIMIT", 150.0, "id-2")).status, 200);
    Json no_id = order_doc("AAPL", 1, "MARKET");
    no_id.erase("requestId");
    auto unnamed = post("/api/orders/single", no_id);
    EXPECT_EQ(unnamed.status, 400);
    // A missing id has error code 101, a repeated one 100, so a client can tell them apart without
    // reading the description.
    EXPECT_EQ(Json::parse(unnamed.body)["errorCode"], "101");

    // A close, as the terminal's clients write it, with an id of its own; the id of an order is taken.
    Json close{{"legs", Json::array({Json{{"instrumentId", 1234},
                                          {"positionCode", "30715623"},
                                          {"positionEffect", "CLOSING"},
                                          {"ratioQuantity", 1},
                                          {"symbol", "AAPL"}}})},
               {"limitPrice", 0},
               {"orderType", "MARKET"},
               {"quantity", -50},
               {"requestId", "id-3"},
               {"timeInForce", "GTC"}};
    EXPECT_EQ(post("/api/positions/close", close).status, 200);
    // A fill pushes ORDERS, POSITIONS and ACCOUNT_METRICS in that order, so the positions are in
    // the last frame but one. Position 30715623 comes first in the list, with 100 - 50 = 50 left.
    EXPECT_EQ(frame_body(frames[frames.size() - 2])[0]["quantity"], 50.0);  // POSITIONS: the rest of 30715623
    close["requestId"] = "id-1";
    // Orders and closes draw on one set of ids, so an id used by an order cannot be used for a
    // close.
    EXPECT_EQ(post("/api/positions/close", close).status, 409);

    const std::string path = temp_path();
    {
        // The inner block ends the log's life before the file is opened for reading, so no check
        // depends on what the log might still hold.
        tool::RequestLog log(path);
        log.flush(nullptr, &terminal, nullptr);
    }
    std::ifstream in(path);
    std::vector<std::string> logged;
    // A line without a request_id is read as a dash, which keeps its place in the sequence.
    for (std::string line; std::getline(in, line);) logged.push_back(Json::parse(line).value("request_id", "-"));
    std::remove(path.c_str());
    // Seven requests give seven entries in the order they were sent, refused ones included: the
    // duplicate id-1, the bad id-2 and the order without an id are all logged.
    EXPECT_EQ(logged, (std::vector<std::string>{"id-1", "id-1", "id-2", "id-2", "-", "id-3", "id-1"}));
}

TEST(DxTradeBook, LimitPricesLieOnTheIncrement) {
    struct Case {
        const char* symbol;
        double limit;
        std::string status;  // of the order pushed
        std::string reason;
    };
    // A price fits when it is a whole number of increments: 400.15 / 0.05 is 8003, while 400.12 /
    // 0.05 is 8002.4 and 150.075 / 0.01 is 15007.5. The quotient needs some tolerance, since 10.05
    // / 0.01 falls just short of 1005 in doubles and a strict test would reject it.
    const Case cases[] = {
        {"AAPL", 150.07, "WORKING", ""},
        {"AAPL", 10.05, "WORKING", ""},  // 1004.9999999999999 increments as doubles: on the grid
        {"AAPL", 150.075, "REJECTED", "Price 150.075 does not match the price increment 0.01 of AAPL"},
        {"MSFT", 400.15, "WORKING", ""},
        {"MSFT", 400.12, "REJECTED", "Price 400.12 does not match the price increment 0.05 of MSFT"},
        {"TSLA", 1.23456, "WORKING", ""},  // no instrument details: no grid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.limit));
        // A new book for each case, so the count of open orders at the end is one or zero for this
        // order alone.
        AccountBook book = book_with("[]");
        BookIds ids;
        BookReply reply = book.place(order_doc(c.symbol, 1, "LIMIT", c.limit), kQuotes, kIncrements, ids, kNow);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(Json::parse(reply.body)["status"], "ACCEPTED");  // taken; the rejection travels on the push
        const Json order = body_of(reply.pushes.at(0)).back();
        EXPECT_EQ(order["status"], c.status);
        // A working order has no statusDescription, and the default turns that into the empty
        // reason in the table.
        EXPECT_EQ(order.value("statusDescription", ""), c.reason);
        EXPECT_EQ(body_of(book.orders_envelope()).size(), c.status == "WORKING" ? 1u : 0u);
    }
}

TEST(DxTradeBook, TimeInForceIsRecorded) {
    AccountBook book = book_with("[]");
    BookIds ids;
    Json day_market = order_doc("AAPL", 1, "MARKET");
    day_market["timeInForce"] = "DAY";
    Json untimed = order_doc("AAPL", 1, "LIMIT", 150.0);
    untimed.erase("timeInForce");
    Json unknown = order_doc("AAPL", 1, "LIMIT", 150.0);
    unknown["timeInForce"] = "GTX";

    // The market order fills at once, and its time in force is still shown on the finished order.
    EXPECT_EQ(body_of(book.place(day_market, kQuotes, kIncrements, ids, kNow).pushes.at(0)).back()["tif"], "DAY");
    EXPECT_EQ(body_of(book.place(order_doc("AAPL", 1, "LIMIT", 150.0), kQuotes, kIncrements, ids, kNow).pushes.at(0))
                  .back()["tif"],
              "GTC");
    // No default is filled in for an order that leaves the field out: tif is absent from the push.
    EXPECT_FALSE(body_of(book.place(untimed, kQuotes, kIncrements, ids, kNow).pushes.at(0)).back().contains("tif"));
    BookReply refused = book.place(unknown, kQuotes, kIncrements, ids, kNow);
    // An unknown time in force is refused outright with 400, unlike a price off the increment,
    // which is taken and then rejected on the push.
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(Json::parse(refused.body)["description"], "Unsupported time in force \"GTX\"");
}

TEST(DxTradeTerminal, AnExpiredSessionSendsEveryRestCallToTheLoginPage) {
    WebScenario s = one_account();
    // Two REST calls pass and the third is sent to the login page. The expiry applies even though
    // the scenario has its session check off.
    s.session_expires_after = 2;
    WebTerminal terminal(s);
    std::vector<std::string> frames;
    terminal.set_push_sink([&](const std::string& f) { frames.push_back(f); });
    const std::string order = order_doc("AAPL", 1, "MARKET").dump();

    EXPECT_EQ(terminal.handle(http_request("GET", "/")).status, 200);  // the page is no REST call
    EXPECT_EQ(terminal.handle(http_request("GET", "/api/instruments/info", "symbol=AAPL")).status, 200);
    EXPECT_EQ(terminal.handle(http_request("GET", "/api/suggest", "text=A")).status, 200);
    // An order and a plain lookup get the same redirect, so a client cannot count on reads to go
    // on working after expiry.
    for (const auto& r : {http_request("POST", "/api/orders/single", "", order),
                          http_request("GET", "/api/instruments/info", "symbol=AAPL")}) {
        SCOPED_TRACE(r.path);
        const SimHttpResponse answer = terminal.handle(r);
        EXPECT_EQ(answer.status, 302);
        EXPECT_EQ(header_value(answer.headers, "Location"), "/login");
    }
    EXPECT_TRUE(frames.empty());                             // the order was not taken
    EXPECT_EQ(terminal.push_scenario().reject_status, 403);  // nor is a push channel opened

    // A login then starts a new session, which expires as the first did.
    EXPECT_EQ(
        terminal
            .handle(http_request("POST", "/api/auth/login", "", R"({"username":"demo-user","password":"demo-pass"})"))
            .status,
        200);
    // No reject status is set once the new session has begun, so a push channel can be opened
    // again.
    EXPECT_FALSE(terminal.push_scenario().reject_status);
    EXPECT_EQ(terminal.handle(http_request("GET", "/api/suggest", "text=A")).status, 200);
    EXPECT_EQ(terminal.handle(http_request("GET", "/api/suggest", "text=A")).status, 302);

    // The session has just expired a second time, yet the login page is served, since otherwise
    // the redirect would lead nowhere.
    const SimHttpResponse login = terminal.handle(http_request("GET", "/login"));
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(header_value(login.headers, "Content-Type"), "text/html; charset=UTF-8");
    EXPECT_NE(login.body.find("<form"), std::string::npos);

    // Expired from the start, not even the login gets through.
    s.session_expires_after = 0;
    // The changed limit needs a terminal of its own, built after the change. With zero calls
    // allowed the login is already one too many, so it is redirected whatever its body holds.
    WebTerminal expired(s);
    EXPECT_EQ(expired.handle(http_request("POST", "/api/auth/login", "", "{}")).status, 302);
}

TEST(DxTradeTerminal, TakenRequestsCanGoUnanswered) {
    WebScenario s = one_account();
    // One path leaves the caller waiting for an answer, the other cuts the connection. In both
    // cases the request is carried out first, so only the pushes tell a client what happened.
    s.take_and_hang_paths = {"/api/orders/single"};
    s.take_and_drop_paths = {"/api/positions/close"};
    WebTerminal terminal(s);
    std::vector<std::string> frames;
    terminal.set_push_sink([&](const std::string& f) { frames.push_back(f); });

    const SimHttpResponse hung =
        terminal.handle(http_request("POST", "/api/orders/single", "", order_doc("MSFT", 2, "LIMIT", 400.0).dump()));
    EXPECT_TRUE(hung.never_answer);
    // The limit of 400.0 does not fill, so a single ORDERS frame goes out.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frame_body(frames[0])[0]["status"], "WORKING");  // placed and pushed all the same

    // This close carries no requestId and is carried out all the same, where an order without one
    // is refused.
    const SimHttpResponse dropped = terminal.handle(http_request(
        "POST", "/api/positions/close", "",
        R"({"legs":[{"positionCode":"30715623","positionEffect":"CLOSING","symbol":"AAPL"}],"quantity":-100})"));
    EXPECT_TRUE(dropped.drop_connection);
    // One frame from the order before and three from the close, which show that the position was
    // traded although the connection was dropped.
    EXPECT_EQ(frames.size(), 4u);  // ORDERS, POSITIONS, ACCOUNT_METRICS of the close
}

}  // namespace
}  // namespace quillon::sim::dxtrade
