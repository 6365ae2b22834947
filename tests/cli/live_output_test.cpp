// What the command line shows of the live picture: the session's finished orders, today's fills,
// one watch line per fill and per connection notice, and watch leaving out what shows nothing new.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "output.h"
#include "reports.h"
#include "support/json_schema.h"
#include "watch_lines.h"

namespace quillon::cli {
namespace {

using Json = nlohmann::json;
using testing::matches_its_schema;

// Builds AppState values by hand or by applying broker events to them, then compares the exact
// text and the parsed JSON made from them. In the watch tests an event is first applied to the
// state, and the event, the updated state and the returned StateChange then go together to
// event_text, event_json or WatchLines. The first two are tested one event at a time, while a
// WatchLines object remembers what it has printed, so its steps depend on the ones before.
// Documents are checked both against their schema and member by member.
constexpr std::int64_t kLiveAsOf = 1765854005123;  // 2025-12-16T03:00:05.123Z

// A limit order for 40 at 185.50 whose chain id equals its order id. Filled quantity and average
// price stay unset, so a test that needs them for a finished order must set them itself.
Order session_order(std::string id, std::string status, bool finished) {
    Order o;
    o.orderId = id;
    o.orderChainId = id;
    o.account = "DU1";
    o.instrument = "AAPL";
    o.side = "BUY";
    o.type = "LIMIT";
    o.quantity = 40;
    o.limitPrice = 185.5;
    o.status = std::move(status);
    o.finalStatus = finished;
    return o;
}

// The currency is set only along with a commission, so a fill built with nullopt looks like an
// execution whose commission has not come yet. Order id and time are the same for all fills made
// here.
Fill session_fill(std::string id, std::optional<double> commission) {
    Fill f;
    f.execution_id = std::move(id);
    f.order_id = "1003";
    f.account = "DU1";
    f.symbol = "AAPL";
    f.side = "BUY";
    f.quantity = 40;
    f.price = 185.4;
    f.commission = commission;
    if (commission) f.commission_currency = "USD";
    f.time = kLiveAsOf;
    return f;
}

// One open order and two finished ones. The cancelled order has a filled quantity of zero but no
// average price, which lets the report show the difference between a zero and an absent figure.
AppState session_with_orders() {
    AppState s;
    s.orders = {session_order("42", "WORKING", false)};
    Order filled = session_order("1003", "FILLED", true);
    filled.filledQuantity = 40;
    filled.averagePrice = 185.4;
    Order cancelled = session_order("1004", "CANCELLED", true);
    cancelled.filledQuantity = 0;
    s.finished_orders = {filled, cancelled};
    return s;
}

TEST(SessionOrders, AllAddsTheFinishedOnesWithTheirFinalFigures) {
    const AppState s = session_with_orders();
    // Without the flag a finished order must not leak into the table of open ones.
    EXPECT_EQ(orders_report(s, false).find("1003"), std::string::npos);
    // Compared whole because the column widths follow the content: the Id column is two wide for
    // "42" and four wide for "1003". Order 1004 prints 0.0 for its zero fill and a dash for its
    // missing average price.
    EXPECT_EQ(orders_report(s, true),
              "Id Symbol       Side     Type      Qty      Price     Status\n"
              "-------------------------------------------------------------\n"
              "42 AAPL          BUY    LIMIT     40.0     185.50    WORKING\n"
              "\n"
              "Finished this session:\n"
              "Id   Symbol       Side     Type      Qty   Filled  Avg Price     Status\n"
              "------------------------------------------------------------------------\n"
              "1003 AAPL          BUY    LIMIT     40.0     40.0     185.40     FILLED\n"
              "1004 AAPL          BUY    LIMIT     40.0      0.0          -  CANCELLED\n");
    AppState none;
    // With both lists empty each section still says so in a sentence, and no table header is
    // printed.
    EXPECT_EQ(orders_report(none, true), "No pending orders.\n\nNo orders finished this session.\n");

    const std::string doc = orders_json(DocHeader{"ibkr", "DU1", kLiveAsOf}, s, true);
    EXPECT_TRUE(matches_its_schema(doc));
    const Json orders = Json::parse(doc)["orders"];
    // One open order plus two finished ones, the open one first. It is an ASSERT because the lines
    // below index into the array.
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0]["finished"], false);
    EXPECT_EQ(orders[1]["order_id"], "1003");
    EXPECT_EQ(orders[1]["finished"], true);
    EXPECT_EQ(orders[1]["average_price"], 185.4);
    EXPECT_EQ(orders[1]["filled_quantity"], 40.0);
    // The same state without the flag gives only the open order, so the document follows the flag
    // as the report does.
    EXPECT_EQ(Json::parse(orders_json(DocHeader{"ibkr", "DU1", kLiveAsOf}, s, false))["orders"].size(), 1u);
}

TEST(Fills, TheReportAndTheDocument) {
    AppState s;
    EXPECT_EQ(fills_report(s), "No fills today.\n");
    // An empty list still gives a complete document with an empty array, ended by one newline, and
    // as_of keeps its milliseconds.
    EXPECT_EQ(
        fills_json(DocHeader{"ibkr", "DU1", kLiveAsOf}, s),
        R"({"schema":"quillon.fills/1","broker":"ibkr","account":"DU1","as_of":"2025-12-16T03:00:05.123Z","fills":[]})"
        "\n");
    s.fills = {session_fill("0001.01", 1.0), session_fill("0002.01", std::nullopt)};
    // A longer side and a shorter quantity than in the first fill, so that the expected table
    // shows SELL padding its column and 5 aligned to the right under 40.
    s.fills[1].side = "SELL";
    s.fills[1].quantity = 5;
    // The table cuts the time to whole seconds, 03:00:05.123 becoming 03:00:05, and shows a dash
    // where the commission is absent.
    EXPECT_EQ(fills_report(s),
              "Time                 Symbol Side Qty  Price Commission Order Execution\n"
              "-----------------------------------------------------------------------\n"
              "2025-12-16T03:00:05Z AAPL   BUY   40 185.40   1.00 USD 1003  0001.01\n"
              "2025-12-16T03:00:05Z AAPL   SELL   5 185.40          - 1003  0002.01\n");
    const std::string doc = fills_json(DocHeader{"ibkr", "DU1", kLiveAsOf}, s);
    EXPECT_TRUE(matches_its_schema(doc));
    // The member is present with the value null, not left out.
    EXPECT_EQ(Json::parse(doc)["fills"][1]["commission"], nullptr);
}

// Fills print one line or document per execution the change names, with what the state holds of
// it: the commission that TWS sends after the execution gives a second one for the same id.
TEST(WatchFills, OneEventPerExecutionAndAgainWhenItsCommissionArrives) {
    const DocHeader header{"ibkr", "DU1", kLiveAsOf};
    AppState s;
    const BrokerEvent two =
        BrokerEvent::Fills{"DU1", {session_fill("E1", std::nullopt), session_fill("E2", std::nullopt)}};
    // The state must take in the event before anything is rendered, since the printed records come
    // from the state and the change says which of them to print.
    StateChange change = s.apply(two);
    const std::string docs = event_json(header, two, s, change);
    ASSERT_EQ(std::count(docs.begin(), docs.end(), '\n'), 2) << docs;
    // The check accepts a single line only, so the first document is cut out together with its
    // newline.
    EXPECT_TRUE(matches_its_schema(docs.substr(0, docs.find('\n') + 1)));
    EXPECT_EQ(Json::parse(docs.substr(0, docs.find('\n')))["fill"]["execution_id"], "E1");
    EXPECT_EQ(event_text(two, s, change),
              "FILL E1 AAPL BUY 40 @ 185.40 order 1003\nFILL E2 AAPL BUY 40 @ 185.40 order 1003\n");

    // A record with only the execution id and the commission. The id is what ties it to E2 in the
    // state; symbol, price and quantity have to survive the merge.
    Fill commission;
    commission.execution_id = "E2";
    commission.commission = 1.25;
    commission.commission_currency = "USD";
    const BrokerEvent later = BrokerEvent::Fills{"DU1", {commission}};
    change = s.apply(later);
    // Parsing the whole output as one JSON value also proves that just one document came out: E1
    // is still in the state but is not printed again.
    const Json doc = Json::parse(event_json(header, later, s, change));
    EXPECT_EQ(doc["fill"]["execution_id"], "E2");
    EXPECT_EQ(doc["fill"]["price"], 185.4);  // the merged record, not the commission report alone
    EXPECT_EQ(doc["fill"]["commission"], 1.25);
    EXPECT_EQ(event_text(later, s, change), "FILL E2 AAPL BUY 40 @ 185.40 order 1003 commission 1.25 USD\n");

    // The same report once more brings nothing.
    change = s.apply(later);
    // The commission equals the stored one, so the change names no execution and both forms are
    // empty.
    EXPECT_EQ(event_json(header, later, s, change), "");
    EXPECT_EQ(event_text(later, s, change), "");
}

TEST(WatchConnection, TheNoticeIsFlatInTheDocument) {
    const BrokerEvent lost = BrokerEvent::Connection{{ConnectionState::Lost, 1100, "Connectivity lost"}};
    const BrokerEvent back = BrokerEvent::Connection{{ConnectionState::Reconnected, std::nullopt, "back"}};
    AppState s;
    const std::string doc = event_json(DocHeader{"ibkr", "DU1", kLiveAsOf}, lost, s, s.apply(lost));
    EXPECT_TRUE(matches_its_schema(doc));
    const Json d = Json::parse(doc);
    EXPECT_EQ(d["event"], "connection");
    EXPECT_EQ(d["state"], "lost");
    EXPECT_EQ(d["code"], 1100);
    EXPECT_EQ(d["text"], "Connectivity lost");
    // A notice without a code gives a null code. An empty StateChange is enough here because a
    // connection event is rendered from its own content.
    EXPECT_EQ(Json::parse(event_json(DocHeader{"ibkr", "DU1", kLiveAsOf}, back, s, {}))["code"], nullptr);
    EXPECT_EQ(event_text(lost, s, {}), "CONNECTION lost (1100): Connectivity lost\n");
}

// A sequence of events and how many lines watch prints for each: text lines (one per record),
// and documents with --json (one per event).
TEST(WatchLines, OnlyWhatShowsSomethingNewIsPrinted) {
    AccountMetrics m;
    m.equity = 100;
    AccountMetrics m2 = m;
    m2.equity = 101;
    Order a = session_order("1", "WORKING", false), b = session_order("2", "WORKING", false);
    // Same id as b, so it replaces order 2 in the sequence instead of adding a third order.
    Order b_filled = session_order("2", "FILLED", true);
    const ConnectionNotice lost{ConnectionState::Lost, 1100, "lost"};
    const struct Step {
        BrokerEvent event;
        // Expected newline counts in text and JSON mode. They differ for the update that brings
        // two new orders: two text lines, but one document holding both.
        int lines, documents;
    } steps[] = {
        {BrokerEvent::AccountMetrics{"DU1", m}, 1, 1},
        {BrokerEvent::AccountMetrics{"DU1", m}, 0, 0},   // the same figures again
        {BrokerEvent::AccountMetrics{"DU1", m2}, 1, 1},  // one figure moved
        {BrokerEvent::AccountMetrics{"DU1", m}, 1, 1},   // and back
        {BrokerEvent::PriceUpdate{{"AAPL", 1, 2, std::nullopt, std::nullopt}}, 1, 1},
        {BrokerEvent::PriceUpdate{{"MSFT", 1, 2, std::nullopt, std::nullopt}}, 1, 1},             // each symbol its own
        {BrokerEvent::PriceUpdate{{"AAPL", 1, std::nullopt, std::nullopt, std::nullopt}}, 0, 0},  // bid unchanged
        {BrokerEvent::OrderUpdates{"DU1", {a, b}}, 2, 1},
        {BrokerEvent::OrderUpdates{"DU1", {a, b_filled}}, 1, 1},  // only order 2 changed
        {BrokerEvent::OrderUpdates{"DU1", {a}}, 0, 0},
        {BrokerEvent::Connection{lost}, 1, 1},
        {BrokerEvent::Connection{lost}, 1, 1},  // notices always say so
        {BrokerEvent::Tick{}, 0, 0},
    };
    // Each mode starts with a fresh state and a fresh printer, because the expected counts hold
    // only when the steps run from the first one in order.
    for (const bool json_lines : {false, true}) {
        SCOPED_TRACE(json_lines ? "json" : "text");
        AppState s;
        s.current_account = Account{"DU1", {}, {}, {}, {}, true};
        // Lives across all steps: the second metrics event prints nothing only because this object
        // remembers the first.
        WatchLines printer(json_lines);
        std::int64_t as_of = kLiveAsOf;
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE(i);
            const StateChange change = s.apply(steps[i].event);
            // A second later each time: the time in the header alone is nothing new.
            const std::string out = printer.lines(DocHeader{"ibkr", "DU1", as_of += 1000}, steps[i].event, s, change);
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), json_lines ? steps[i].documents : steps[i].lines)
                << out;
            // A step that prints nothing gives an empty string, which is no document and would
            // fail the schema check.
            if (json_lines && !out.empty()) {
                EXPECT_TRUE(matches_its_schema(out.substr(0, out.find('\n') + 1)));
            }
        }
    }
}

// After a reconnect watch prints what the new picture differs in: the fill of the gap and the order
// it filled, not the orders that had ended before nor the figures it had printed already.
TEST(WatchLines, AReconnectsPictureShowsWhatHappenedInTheGap) {
    AppState before = session_with_orders();
    before.current_account = Account{"DU1", {}, {}, {}, {}, true};
    AccountMetrics m;
    m.equity = 100;
    WatchLines printer(false);
    const BrokerEvent figures = BrokerEvent::AccountMetrics{"DU1", m};
    // Prints the equity once, so that the printer already knows this figure when the picture after
    // the reconnect brings it again.
    ASSERT_EQ(printer.lines(DocHeader{}, figures, before, before.apply(figures)), "METRICS DU1: Equity 100.00\n");
    // Put straight into the state and never printed. It must still stay out of the output below,
    // because both pictures hold it.
    before.fills = {session_fill("E1", 1.0)};

    // Starting from a copy means that the edits below are the only differences between the two
    // pictures.
    AppState after = before;
    after.orders.clear();  // order 42 filled while the connection was down
    Order filled = before.orders[0];
    filled.status = "FILLED";
    filled.finalStatus = true;
    after.finished_orders.push_back(filled);
    after.fills.push_back(session_fill("E2", std::nullopt));
    // Compares the two pictures, since no single event describes what happened while the
    // connection was down.
    const StateChange since = changes_between(before, after);
    std::string out;
    // The same printer is used again on purpose: a new one would have no memory of the metrics
    // line.
    for (const BrokerEvent& e : picture_events(after, since)) out += printer.lines(DocHeader{}, e, after, since);
    // The open list became empty, order 42 is newly finished and E2 is new. Orders 1003 and 1004,
    // fill E1 and the equity of 100.00 are in both pictures and do not appear.
    EXPECT_EQ(out,
              "ORDERS none open\n"
              "ORDER 42 AAPL BUY LIMIT 40 @ 185.50 FILLED\n"
              "FILL E2 AAPL BUY 40 @ 185.40 order 1003\n");
}

}  // namespace
}  // namespace quillon::cli
