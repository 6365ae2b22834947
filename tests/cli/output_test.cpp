// The command line's documents and lines: every document matches its schema with the same keys for
// the records as TWS fills them and as the web terminal fills them; absent and non-finite values are
// null; the confirmation questions; the validator reports mismatches; the documented examples hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "output.h"
#include "reports.h"
#include "support/json_schema.h"

namespace quillon::cli {
namespace {

using nlohmann::json;
using quillon::testing::matches_its_schema;
using quillon::testing::matches_schema;

// Renders two hand-built pictures, one filled as each broker adapter fills its records, through
// the JSON and text functions, and checks that the documents agree in shape although the input
// differs. A table of renderers drives the schema and key comparison, and later tests alter one
// picture at a time to probe derived, absent, non-finite and hostile values. Events are applied to
// a copy of the state before they are rendered. The last tests turn to the schema checker itself,
// with damaged documents, unsupported keywords and the examples in the documentation.
constexpr std::int64_t kAsOf = 1765854005123;  // 2025-12-16T03:00:05.123Z
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One broker's picture: the state and the lookup records, with the fields that adapter fills.
struct Flavour {
    // Its account must be set in both pictures, since the renderers dereference it without a
    // check.
    DocHeader header;
    AppState state;
    // The lookup records from here on are passed to their functions directly and are not part of
    // the state.
    Instrument instrument;
    PriceQuote quote;
    SymbolSuggest suggestion;
    ShortLocateRequest locate;
};

// As the TWS adapter fills records: flat orders, positions keyed by contract id, no cash type.
Flavour tws() {
    Flavour f;
    f.header = {"ibkr", "DU1234567", kAsOf};
    Account a;
    a.id = "DU1234567";
    a.accountCode = "DU1234567";
    a.currency = "USD";
    a.paperMoney = true;
    f.state.accounts = {a};
    // The current account is a copy of the listed one, not a reference to it, so a later edit to
    // one does not reach the other.
    f.state.current_account = a;
    AccountMetrics m;
    m.availableFunds = 95000.5;
    m.openPl = -120.25;
    m.equity = 100250.75;
    m.initialMargin = 5000;
    m.netLiquidation = 100250.75;
    m.cashWithoutLoan = 90000;
    m.stockBuyingPower = 380000;
    m.dayClosedPl = 0;
    m.dayNetPl = 15.5;
    f.state.metrics = m;
    Position p;
    p.uid = "DU1234567-265598";
    p.accountId = "DU1234567";
    p.positionKey = PositionKey{"265598", "AAPL"};
    p.quantity = 100;
    // The cost is for the whole position and the cost basis is per unit: 100 x 150.255 = 15025.5.
    p.cost = 15025.5;
    p.costBasis = 150.255;
    p.symbol = "AAPL";
    f.state.positions = {p};
    Order o;
    o.account = "DU1234567";
    o.orderId = "42";
    o.orderChainId = "42";
    o.type = "LIMIT";
    o.instrument = "AAPL";
    o.status = "WORKING";
    o.side = "BUY";
    o.tif = "DAY";
    o.timeInForce = "DAY";
    o.quantity = 10;
    // This flat order carries its price and size itself and has no legs, the opposite of the order
    // in dxtrade().
    o.limitPrice = 185.5;
    o.filledQuantity = 0;
    o.remainingQuantity = 10;
    f.state.orders = {o};
    f.instrument.id = "265598";
    f.instrument.symbol = "AAPL";
    f.instrument.description = "APPLE INC";
    f.instrument.type = "Stock";
    f.instrument.currency = "USD";
    f.instrument.priceIncrement = 0.01;
    f.instrument.multiplier = 1;
    f.instrument.additionalFields = std::map<std::string, std::string>{{"exchange", "NASDAQ"}};
    // No last price and no time, so the quote line ends in "last -" without an "at" part.
    f.quote = {"AAPL", 189.95, 190.05, std::nullopt, std::nullopt};
    f.suggestion = {"265598", "AAPL", "APPLE INC", "Stock"};
    // Still pending and therefore without an offer. The key comparison adds one, because a null
    // has no members to compare.
    f.locate = {"L-1", "AAPL", "", "2025-12-16T03:00:00Z", std::nullopt, 500, ShortLocateStatus::Pending};
    return f;
}

// As the web terminal's adapter fills them: orders with legs and signed sizes, positions keyed by
// an instrument id and a position code, epoch times, short-locate offers.
Flavour dxtrade() {
    Flavour f;
    f.header = {"dxtrade", "ACC-PAPER-1", kAsOf};
    Account a;
    a.id = "ACC-PAPER-1";
    a.accountCode = "PAPER1";
    a.cashType = "MARGIN";
    a.tradeAssetTypes = std::vector<std::string>{"EQUITY", "FOREX"};
    a.currency = "USD";
    a.paperMoney = true;
    // A copy, so it shares the account code with the paper account; only the id and the paper flag
    // tell the two apart.
    Account live = a;
    live.id = "ACC-LIVE-1";
    live.paperMoney = false;
    f.state.accounts = {a, live};
    f.state.current_account = a;
    AccountMetrics m;
    m.availableFunds = 50000;
    m.openPl = 12.5;
    m.equity = 50012.5;
    m.settledFunds = 49000;
    m.dayOpenPl = 12.5;
    f.state.metrics = m;
    Position p;
    p.uid = "pos-7";
    p.accountId = "ACC-PAPER-1";
    p.positionKey = PositionKey{"3438", "AAPL-7"};
    // A short position: quantity and cost are both negative while the cost basis is positive, -25
    // x 190 = -4750.
    p.quantity = -25;
    p.cost = -4750;
    p.costBasis = 190;
    p.openCost = -4750;
    p.marginRate = 0.25;
    // One minute before kAsOf, which the positions document shows as 02:59:05.123.
    p.time = kAsOf - 60000;
    p.modifiedTime = kAsOf;
    f.state.positions = {p};  // no symbol: the instrument was not known yet
    Order o;
    o.account = "ACC-PAPER-1";
    o.orderId = "1001";
    o.orderChainId = "1001";
    o.clientOrderId = "req-1";
    o.type = "LIMIT";
    o.instrument = "EUR/USD";
    o.status = "WORKING";
    o.finalStatus = false;
    o.side = "SELL";
    o.tif = "GTC";
    o.timeInForce = "GTC";
    // Selling is shown by the sign here. No limit price is set on the order itself; it is found
    // only in the leg below.
    o.quantity = -25000;
    o.filledQuantity = 0;
    o.remainingQuantity = -25000;
    // The leg holds the price 1.08525 and the signed size -25000, the values from which the limit
    // price and quantity of the document are derived.
    o.legs = std::vector<OrderLeg>{
        OrderLeg{"EUR/USD", "OPENING", 1.08525, std::nullopt, -25000, std::nullopt, std::nullopt, std::nullopt}};
    o.createdTime = kAsOf - 1000;
    o.issueTime = "2025-12-16T03:00:04Z";
    f.state.orders = {o};
    f.instrument.id = "3438";
    f.instrument.symbol = "EUR/USD";
    f.instrument.description = "Euro vs US Dollar";
    f.instrument.type = "FOREX";
    f.instrument.subtype = "SPOT";
    f.instrument.currency = "USD";
    f.instrument.currencyPrecision = 2;
    f.instrument.precision = 5;
    f.instrument.pipsSize = 0.0001;
    f.instrument.quantityIncrement = 1000;
    f.instrument.quantityPrecision = 0;
    f.instrument.priceIncrement = 0.00001;
    f.instrument.lotSize = 100000;
    f.instrument.multiplier = 1;
    f.instrument.open = true;
    f.instrument.tradingHours = "Sun 22:00 - Fri 22:00";
    // Present but empty, where the TWS record has an entry. Together they show why the keys inside
    // this map are left out of the comparison.
    f.instrument.additionalFields = std::map<std::string, std::string>{};
    // Five milliseconds before kAsOf, so the quote line shows 03:00:05.118 and proves that
    // milliseconds are kept.
    f.quote = {"EUR/USD", 1.08521, 1.08529, 1.08525, kAsOf - 5};
    f.suggestion = {"3438", "EUR/USD", "Euro vs US Dollar", "FOREX"};
    // The request is for 500 but the offer is for 400, so a line that mixed up the two quantities
    // would be noticed.
    f.locate = {"L-9",
                "GME",
                "LOCATE-A",
                "2025-12-16T02:59:00Z",
                ShortLocateQuote{"2025-12-16T03:05:00Z", 400, 0.05, 20},
                500,
                ShortLocateStatus::Quoted};
    return f;
}

// Every member path of a document, array elements as "[]"; the free-form map of an instrument's
// extra fields counts as one key.
void collect_keys(const json& value, const std::string& path, std::set<std::string>& out) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            // Paths grow from the root, so the quantity of an order becomes "$.orders[].quantity".
            const std::string at = path + "." + key;
            out.insert(at);
            // The key itself is recorded above but its contents are skipped: one picture has
            // "exchange" in the map and the other has nothing, and the sets would never be equal
            // otherwise.
            if (key != "additional_fields") collect_keys(member, at, out);
        }
    } else if (value.is_array()) {
        // All elements share one path, so one account and two accounts give the same set. An empty
        // array gives no member paths, which is why both pictures need at least one record in each
        // list.
        for (const auto& element : value) collect_keys(element, path + "[]", out);
    }
}

// The set drops order and repetition, leaving only which members exist. Text that is not JSON
// makes the parse throw and fails the test.
std::set<std::string> keys_of(const std::string& document) {
    std::set<std::string> out;
    collect_keys(json::parse(document), "$", out);
    return out;
}

PriceQuote quote_of(std::string symbol) {
    PriceQuote q;
    q.symbol = std::move(symbol);
    return q;
}

// A complete fill, commission included, with only the account differing between brokers. Its time
// is seven seconds before kAsOf.
Fill fill_of(const std::string& account) {
    Fill f;
    f.execution_id = "E-1";
    f.order_id = "42";
    f.account = account;
    f.symbol = "AAPL";
    f.side = "BUY";
    f.quantity = 10;
    f.price = 185.4;
    f.commission = 1.0;
    f.commission_currency = "USD";
    f.time = kAsOf - 7000;
    return f;
}

// Everything but the id keeps its default, for checking what a bare record looks like in the
// document.
ShortLocateRequest locate_of(std::string id) {
    ShortLocateRequest r;
    r.id = std::move(id);
    return r;
}

// The name is more than a label for failures: the test that runs the table picks the TWS picture
// with an offer by comparing it with "locate" and "event locate".
struct Renderer {
    const char* name;
    std::function<std::string(const Flavour&)> render;
};

// The symbol and the account come from the caller, so one intent can be rendered for both brokers.
front::OrderTicket limit_buy(const std::string& symbol, const std::string& account) {
    front::PlaceOrder order;
    order.symbol = symbol;
    order.quantity = 10;
    order.side = "BUY";
    order.order_type = "LIMIT";
    order.limit_price = 185.5;
    return front::OrderTicket{order, account, false};
}

// Adding a document type here is enough to have it checked for schema, keys, line form and leading
// members under both brokers. Each entry must work for either picture and give exactly one
// document.
std::vector<Renderer> renderers() {
    auto event = [](const Flavour& f, BrokerEvent e) {
        // Applied to a copy, because the picture is const and shared by all renderers. The
        // document is then made from the state after the event, as in the running program's order
        // of steps.
        AppState after = f.state;
        const StateChange change = after.apply(e);
        return event_json(f.header, e, after, change);
    };
    // The event entries capture the helper by value. It is a local of this function, so a
    // reference to it would dangle once the list has been returned.
    return {
        {"status", [](const Flavour& f) { return status_json(f.header, f.state); }},
        {"positions", [](const Flavour& f) { return positions_json(f.header, f.state); }},
        {"orders", [](const Flavour& f) { return orders_json(f.header, f.state); }},
        {"accounts", [](const Flavour& f) { return accounts_json(f.header, f.state); }},
        {"history_order", [](const Flavour& f) { return history_order_json(f.header, f.state.orders[0]); }},
        {"login",
         [](const Flavour& f) {
             return login_json(f.header, LoginOutcome{"login", "demo-user", true, false, true});
         }},
        {"order sent",
         [](const Flavour& f) {
             OrderOutcome placed;
             placed.kind = OrderOutcome::Kind::Placed;
             placed.order_id = "42";
             placed.status = "Submitted";
             placed.warnings = {"TWS notice 10349: Order TIF was set to DAY"};
             // An outcome and no request text: the order was sent. The dry run below passes the
             // reverse, no outcome but the request that would go out.
             return order_json(f.header, limit_buy(f.quote.symbol, *f.header.account), false, placed, std::nullopt);
         }},
        {"order dry run",
         [](const Flavour& f) {
             return order_json(f.header, limit_buy(f.quote.symbol, *f.header.account), false, std::nullopt,
                               "POST /orders");
         }},
        {"search", [](const Flavour& f) { return search_json(f.header, "app", {f.suggestion}); }},
        {"instrument", [](const Flavour& f) { return instrument_json(f.header, f.instrument); }},
        {"quote", [](const Flavour& f) { return quote_json(f.header, f.quote); }},
        {"locate", [](const Flavour& f) { return locate_json(f.header, f.locate); }},
        {"event accounts",
         [=](const Flavour& f) {
             return event(f, BrokerEvent::Accounts{f.state.accounts, f.state.current_account});
         }},
        {"event account_switched",
         [=](const Flavour& f) { return event(f, BrokerEvent::AccountSwitched{f.state.accounts[0].id}); }},
        {"event metrics",
         [=](const Flavour& f) {
             return event(f, BrokerEvent::AccountMetrics{*f.header.account, *f.state.metrics});
         }},
        {"event orders",
         [=](const Flavour& f) {
             return event(f, BrokerEvent::Orders{*f.header.account, f.state.orders});
         }},
        {"event positions",
         [=](const Flavour& f) {
             return event(f, BrokerEvent::Positions{*f.header.account, f.state.positions});
         }},
        {"event instruments", [=](const Flavour& f) { return event(f, BrokerEvent::Instruments{{f.instrument}}); }},
        {"event quote", [=](const Flavour& f) { return event(f, BrokerEvent::PriceUpdate{f.quote}); }},
        {"event locate_destinations",
         [=](const Flavour& f) { return event(f, BrokerEvent::ShortLocateDestinations{{"LOCATE-A"}}); }},
        {"event locate", [=](const Flavour& f) { return event(f, BrokerEvent::ShortLocateUpdate{f.locate}); }},
        {"orders --all",
         [](const Flavour& f) {
             // A copy again, since finished orders have to be added. They are the open orders
             // marked as final, so both kinds appear in one document.
             AppState s = f.state;
             s.finished_orders = s.orders;
             s.finished_orders[0].finalStatus = true;
             return orders_json(f.header, s, true);
         }},
        {"fills",
         [](const Flavour& f) {
             AppState s = f.state;
             s.fills = {fill_of(*f.header.account)};
             return fills_json(f.header, s);
         }},
        {"event fill",
         [=](const Flavour& f) {
             return event(f, BrokerEvent::Fills{*f.header.account, {fill_of(*f.header.account)}});
         }},
        {"event order_updates",
         [=](const Flavour& f) {
             return event(f, BrokerEvent::OrderUpdates{*f.header.account, f.state.orders});
         }},
        {"event position_updates",
         [=](const Flavour& f) {
             return event(f, BrokerEvent::PositionUpdates{*f.header.account, f.state.positions});
         }},
        {"event connection",
         [=](const Flavour& f) {
             // The notice has a code and the same content for both brokers, so only the header can
             // differ.
             return event(f, BrokerEvent::Connection{ConnectionNotice{ConnectionState::Lost, 1100, "lost"}});
         }},
    };
}

TEST(OutputJson, BothBrokersMatchTheSchemaWithTheSameKeys) {
    const Flavour a = tws();
    Flavour b = dxtrade();
    // The same nesting in both pictures: an offer on both locates.
    Flavour a_with_offer = a;
    // Without this the TWS locate has a null quote and lacks the member paths below
    // "$.locate.quote", and the key sets would differ for a reason that has nothing to do with the
    // renderer.
    a_with_offer.locate.quote = b.locate.quote;
    for (const auto& r : renderers()) {
        SCOPED_TRACE(r.name);
        const std::string from_tws =
            r.render(r.name == std::string("locate") || r.name == std::string("event locate") ? a_with_offer : a);
        const std::string from_dxtrade = r.render(b);
        // This and the next check prove together that the document is one line: it ends in a
        // newline, and the first newline found is that last character.
        ASSERT_TRUE(from_tws.ends_with("}\n")) << from_tws;
        EXPECT_EQ(from_tws.find('\n'), from_tws.size() - 1);
        EXPECT_TRUE(matches_its_schema(from_tws));
        EXPECT_TRUE(matches_its_schema(from_dxtrade));
        // Equal sets mean that a field one adapter never fills still appears, as null. The settled
        // funds, set only in the web terminal's picture, must be a member of both documents.
        EXPECT_EQ(keys_of(from_tws), keys_of(from_dxtrade));
        // The ordered type keeps the members as written. The plain json type sorts them by name
        // and would hide a wrong order.
        const auto doc = nlohmann::ordered_json::parse(from_tws);
        std::vector<std::string> first_keys;
        for (const auto& [key, value] : doc.items()) first_keys.push_back(key);
        // Only the first four names are compared; what follows them depends on the kind of
        // document.
        first_keys.resize(4);
        EXPECT_EQ(first_keys, (std::vector<std::string>{"schema", "broker", "account", "as_of"}));
        EXPECT_EQ(doc["as_of"], "2025-12-16T03:00:05.123Z");
    }
}

// The figures the reports derive where the brokers differ are the ones the documents carry.
TEST(OutputJson, DerivedFiguresAreTheReports) {
    const Flavour d = dxtrade();
    const json orders = json::parse(orders_json(d.header, d.state))["orders"][0];
    // The first leg's size, as `orders` prints it, without the web terminal's sign: both brokers give
    // the direction in "side", the terminal's sign standing in where it names no side.
    EXPECT_EQ(orders["quantity"], 25000);
    EXPECT_EQ(orders["remaining_quantity"], 25000);
    EXPECT_EQ(orders["side"], "SELL");
    AppState unsided = d.state;
    // With no side given, the sign decides: -25000 is a sale.
    unsided.orders[0].side.reset();
    EXPECT_EQ(json::parse(orders_json(d.header, unsided))["orders"][0]["side"], "SELL");
    // The order has no limit price of its own, so this value can only have come from its first
    // leg.
    EXPECT_EQ(orders["limit_price"], 1.08525);
    EXPECT_EQ(orders["time_in_force"], "GTC");
    const json position = json::parse(positions_json(d.header, d.state))["positions"][0];
    EXPECT_EQ(position["symbol"], "AAPL-7");  // no symbol: the position code, as `positions` prints it
    EXPECT_EQ(position["opened_at"], "2025-12-16T02:59:05.123Z");
    EXPECT_NE(positions_report(d.state).find("AAPL-7"), std::string::npos);

    // A Positions event for the current account shows the positions as the state completed them.
    AppState after = d.state;
    // An otherwise empty instrument whose id, 3438, equals the instrument id in the position's
    // key. That match lets the state fill in the missing symbol.
    after.instruments = {Instrument{}};
    after.instruments[0].id = "3438";
    after.instruments[0].symbol = "AAPL";
    BrokerEvent e = BrokerEvent::Positions{"ACC-PAPER-1", d.state.positions};
    const StateChange change = after.apply(e);
    // The event still carries the position without a symbol, so AAPL here shows that the records
    // are read from the updated state.
    EXPECT_EQ(json::parse(event_json(d.header, e, after, change))["positions"][0]["symbol"], "AAPL");
    // The text line keeps the sign of the short position, unlike the order document above, which
    // drops it from the quantity.
    EXPECT_EQ(event_text(e, after, change), "POSITION AAPL -25 cost basis 190.00 cost -4750.00\n");
}

TEST(OutputJson, AbsentValuesAreNull) {
    // No account and time zero: the account must come out as null, while zero is a real time and
    // gives the start of 1970, not null.
    const DocHeader header{"dxtrade", std::nullopt, 0};
    AppState s;
    // One default record in each list, so that there is an element whose members can be examined.
    s.positions = {Position{}};
    s.orders = {Order{}};
    s.metrics = AccountMetrics{};
    s.accounts = {Account{}};
    s.accounts[0].id = "A";
    // Fails for each member that has a value and is not named in the set. Named members are
    // skipped, so a test that cares about their value checks it separately.
    auto all_null_but = [](const json& record, std::set<std::string> not_null) {
        for (const auto& [key, value] : record.items()) {
            if (!not_null.contains(key)) {
                EXPECT_TRUE(value.is_null()) << key << " = " << value;
            }
        }
    };
    const std::string status = status_json(header, s);
    EXPECT_TRUE(matches_its_schema(status));
    EXPECT_TRUE(json::parse(status)["account"].is_null());
    EXPECT_EQ(json::parse(status)["as_of"], "1970-01-01T00:00:00.000Z");
    EXPECT_TRUE(json::parse(status)["current_account"].is_null());
    all_null_but(json::parse(status)["metrics"], {});
    all_null_but(json::parse(positions_json(header, s))["positions"][0], {});
    // An order with no status at all still says whether it is finished, because that follows from
    // the list it is in.
    all_null_but(json::parse(orders_json(header, s))["orders"][0], {"finished"});
    const json account = json::parse(accounts_json(header, s))["accounts"][0];
    all_null_but(account, {"id", "paper", "current"});
    EXPECT_EQ(account["paper"], false);  // unknown counts as live
    all_null_but(json::parse(instrument_json(header, Instrument{}))["instrument"], {});
    all_null_but(json::parse(search_json(header, "", {SymbolSuggest{}}))["results"][0], {});
    all_null_but(json::parse(quote_json(header, quote_of("X")))["quote"], {"symbol"});
    all_null_but(json::parse(locate_json(header, locate_of("L")))["locate"], {"id", "quantity", "status"});
    const front::OrderTicket cancel{front::CancelOrder{Order{}, "42"}, "A", false};
    // A cancel has an order id but no symbol, side, quantity or price, so those members of the
    // intent have to be null.
    const std::string order = order_json(header, cancel, false, OrderOutcome{}, std::nullopt);
    EXPECT_TRUE(matches_its_schema(order));
    all_null_but(json::parse(order)["intent"], {"command", "order_id", "account", "live"});
    EXPECT_EQ(json::parse(order)["dry_run"], false);
    // The nearly empty documents must satisfy their schemas too, which means the schemas have to
    // allow null wherever the checks above expect it.
    for (const auto& doc : {orders_json(header, s), positions_json(header, s), accounts_json(header, s)})
        EXPECT_TRUE(matches_its_schema(doc));
}

TEST(OutputJson, NonFiniteNumbersAreNull) {
    Flavour d = dxtrade();
    // JSON has no way to write NaN or infinity, so such figures must reach the document as null.
    // One is planted in each place that the table below reads.
    d.state.positions[0].quantity = kNaN;
    d.state.positions[0].cost = kInf;
    // Set on the leg, since the limit price in the document is taken from there for this order.
    d.state.orders[0].legs->front().price = -kInf;
    d.state.metrics->equity = kNaN;
    d.quote.bid = kNaN;
    d.locate.quote->rate = kNaN;
    // Built after the damage, so every document is rendered from the altered picture. Each pointer
    // names the one member to look at.
    const std::vector<std::pair<std::string, json::json_pointer>> cases = {
        {positions_json(d.header, d.state), json::json_pointer("/positions/0/quantity")},
        {positions_json(d.header, d.state), json::json_pointer("/positions/0/cost")},
        {orders_json(d.header, d.state), json::json_pointer("/orders/0/limit_price")},
        {status_json(d.header, d.state), json::json_pointer("/metrics/equity")},
        {quote_json(d.header, d.quote), json::json_pointer("/quote/bid")},
        {locate_json(d.header, d.locate), json::json_pointer("/locate/quote/rate")},
    };
    for (const auto& [doc, pointer] : cases) {
        // Indexing a non-const value by pointer creates a missing member as null, so this check
        // alone would accept a dropped key. The schema check on the next line covers that case.
        EXPECT_TRUE(json::parse(doc)[pointer].is_null()) << pointer;
        EXPECT_TRUE(matches_its_schema(doc));
    }
}

TEST(OrderCommands, OrderDocumentCarriesTheIntentAndTheOutcome) {
    Position held;
    held.symbol = "AAPL";
    // A long position, from which the expected side follows: closing +100 means SELL 100.
    held.quantity = 100;
    const front::OrderTicket close{front::ClosePosition{PositionCloseRequest{held, 100}, true}, "ACC-PAPER-1", false};
    const DocHeader header{"dxtrade", "ACC-PAPER-1", kAsOf};
    // Refused, but with an order id and a status: the document has to keep them along with the
    // broker's text.
    OrderOutcome refused;
    refused.kind = OrderOutcome::Kind::Refused;
    refused.order_id = "1003";
    refused.status = "REJECTED";
    refused.broker_text = "Insufficient margin";
    const json doc = json::parse(order_json(header, close, false, refused, std::nullopt));
    // The parsed document is dumped again for this check, which gives the single line that the
    // checker requires.
    EXPECT_TRUE(matches_its_schema(doc.dump()));
    EXPECT_EQ(doc["intent"]["command"], "close");
    EXPECT_EQ(doc["intent"]["side"], "SELL");
    EXPECT_EQ(doc["intent"]["quantity"], 100);
    // Follows the third argument of order_json, false here and true in the call further down.
    EXPECT_EQ(doc["intent"]["close_by_order"], false);
    EXPECT_TRUE(doc["intent"]["order_type"].is_null());  // no order of the user's: the broker closes it
    EXPECT_EQ(doc["outcome"], "refused");
    EXPECT_EQ(doc["order_id"], "1003");
    EXPECT_EQ(doc["answer"], "Insufficient margin");
    // No warnings is an empty array and not null, so a reader can loop over it without a test.
    EXPECT_EQ(doc["warnings"], json::array());

    // A default outcome means that nothing is known about the order. That has to read as not
    // confirmed, never as placed or refused.
    const json unknown = json::parse(order_json(header, close, true, OrderOutcome{}, std::nullopt));
    EXPECT_EQ(unknown["outcome"], "not_confirmed");
    EXPECT_TRUE(unknown["order_id"].is_null());
    EXPECT_EQ(unknown["intent"]["close_by_order"], true);
    // No outcome at all marks a dry run, and the text passed last appears as the request.
    const json dry = json::parse(order_json(header, close, true, std::nullopt, "SELL 100 AAPL MKT"));
    EXPECT_EQ(dry["outcome"], "dry_run");
    EXPECT_EQ(dry["request"], "SELL 100 AAPL MKT");
}

TEST(OutputText, LookupLines) {
    const Flavour t = tws();
    const Flavour d = dxtrade();
    // A suggestion without any field still gives its own line, a lone "?", so the number of lines
    // equals the number of results.
    EXPECT_EQ(search_text({t.suggestion, SymbolSuggest{}}), "AAPL (Stock) APPLE INC [id 265598]\n?\n");
    EXPECT_EQ(search_text({}), "No matches.\n");
    EXPECT_EQ(quote_text(t.quote), "AAPL bid 189.95 ask 190.05 last -\n");
    EXPECT_EQ(quote_text(d.quote), "EUR/USD bid 1.08521 ask 1.08529 last 1.08525 at 2025-12-16T03:00:05.118Z\n");
    // With no offer the line stops after the status; the one below adds quantity, rate and expiry
    // from the offer.
    EXPECT_EQ(locate_text(t.locate), "LOCATE L-1 AAPL 500 Pending\n");
    EXPECT_EQ(locate_text(d.locate), "LOCATE L-9 GME 500 Quoted offer: 400 at 0.05 until 2025-12-16T03:05:00Z\n");
    // Rows appear only for some of the fields: the precision and increment values set in the
    // picture have none. The tick size is written as 0.00001, not in exponent form.
    EXPECT_EQ(instrument_text(d.instrument),
              "Symbol:      EUR/USD\n"
              "Description: Euro vs US Dollar\n"
              "Type:        FOREX (SPOT)\n"
              "Currency:    USD\n"
              "Id:          3438\n"
              "Tick size:   0.00001\n"
              "Lot size:    100000\n"
              "Multiplier:  1\n"
              "Open:        yes\n"
              "Hours:       Sun 22:00 - Fri 22:00\n");
    // Rows without a value are dropped, except the symbol, which becomes a question mark.
    EXPECT_EQ(instrument_text(Instrument{}), "Symbol:      ?\n");

    // A broker's texts reach the lines escaped and capped, each line whole.
    SymbolSuggest hostile;
    hostile.name = "EV\x1b[2J\nIL";
    // The literal is split because "c" is a hex digit: joined, it would be read as part of the
    // escape before it.
    hostile.description =
        "\xe2\x80\xae"
        "cnI elppA\x1b]0;owned\x07";
    // The length is given because the text contains a NUL. Built from the pointer alone, the
    // string would end after "ST" and the NUL would never be tested.
    hostile.type = std::string("ST\0CK", 5);
    EXPECT_EQ(search_text({hostile}), "EV\\x1b[2J\\nIL (ST\\x00CK) \\u202ecnI elppA\\x1b]0;owned\\x07\n");
    Instrument long_one = d.instrument;
    // Split for the same reason, as "E" is a hex digit too. The lone byte is not valid UTF-8 and
    // is shown as \x9b.
    long_one.symbol =
        "\x9b"
        "EURUSD";
    long_one.description = std::string(5000, 'D') + "\n";
    const std::string text = instrument_text(long_one);
    // The cap counts the ellipsis: kShownTextCells - 1 letters and the ellipsis fill the limit
    // exactly. The newline at the end of the 5000 letters falls in the part cut off, and the Type
    // row still starts on its own line.
    EXPECT_TRUE(text.starts_with("Symbol:      \\x9bEURUSD\nDescription: " + std::string(kShownTextCells - 1, 'D') +
                                 "\xe2\x80\xa6\nType:"))
        << text;
    PriceQuote quote = d.quote;
    // A symbol that tries to add a second quote line. Its line break is printed as visible
    // characters, so the output stays one line.
    quote.symbol = "EUR\r\nQUOTE EUR/USD bid 9.99";
    EXPECT_EQ(quote_text(quote),
              "EUR\\r\\nQUOTE EUR/USD bid 9.99 bid 1.08521 ask 1.08529 last 1.08525 at 2025-12-16T03:00:05.118Z\n");
}

TEST(OutputText, WatchLines) {
    const Flavour d = dxtrade();
    Order filled = d.state.orders[0];
    filled.orderId = "1002";
    // The legs go, so that the size comes from the order's own quantity of 5, and without a limit
    // price the line has no "@" part. The side stays SELL from the copied order.
    filled.legs.reset();
    filled.quantity = 5;
    filled.limitPrice.reset();
    filled.type = "MARKET";
    filled.status = "FILLED";
    filled.filledQuantity = 5;
    Order forged = filled;
    // Looks like the start of another ORDER line. One order must still give one line, or a reader
    // of the stream would count two.
    forged.orderId = "1003\nORDER 1004";
    forged.status =
        "FILLED\xc2\x9b"
        "2J";
    AppState with_quote = d.state;
    // Stores a full quote first, so that the later update with only a bid of 1.09 has an ask of
    // 1.20 and a last price of 1.15 to be completed with.
    with_quote.apply(BrokerEvent::PriceUpdate{PriceQuote{"EUR/USD", 1.1, 1.2, 1.15, std::nullopt}});
    const std::vector<std::pair<BrokerEvent, std::string>> cases = {
        {BrokerEvent::Accounts{d.state.accounts, d.state.current_account},
         "ACCOUNTS ACC-PAPER-1 (Paper) *, ACC-LIVE-1 (Live)\n"},
        {BrokerEvent::AccountSwitched{"ACC-LIVE-1"}, "ACCOUNT ACC-LIVE-1 (Live)\n"},
        {BrokerEvent::AccountSwitched{"NOPE"}, "ACCOUNT NOPE (unknown account)\n"},
        {BrokerEvent::AccountMetrics{"ACC-PAPER-1", *d.state.metrics},
         "METRICS ACC-PAPER-1: Equity 50012.50, Available Funds 50000.00, Open P&L 12.50\n"},
        {BrokerEvent::Orders{"ACC-PAPER-1", {d.state.orders[0], filled}},
         "ORDER 1001 EUR/USD SELL LIMIT -25000 @ 1.08525 WORKING filled 0\n"
         "ORDER 1002 EUR/USD SELL MARKET 5 FILLED filled 5\n"},
        {BrokerEvent::Orders{"ACC-PAPER-1", {}}, "ORDERS none open\n"},
        {BrokerEvent::Positions{"ACC-PAPER-1", {}}, "POSITIONS none open\n"},
        {BrokerEvent::Instruments{{d.instrument, d.instrument}}, "INSTRUMENTS 2\n"},
        // Only the bid changed: the line shows the whole quote the state now holds.
        {BrokerEvent::PriceUpdate{PriceQuote{"EUR/USD", 1.09, std::nullopt, std::nullopt, std::nullopt}},
         "QUOTE EUR/USD bid 1.09 ask 1.20 last 1.15\n"},
        {BrokerEvent::ShortLocateDestinations{{"A", "B"}}, "LOCATE DESTINATIONS A, B\n"},
        {BrokerEvent::ShortLocateUpdate{d.locate},
         "LOCATE L-9 GME 500 Quoted offer: 400 at 0.05 until 2025-12-16T03:05:00Z\n"},
        {BrokerEvent::Tick{}, ""},
        // A broker's texts: escaped, so that one event is still one line per record.
        {BrokerEvent::Orders{"ACC-PAPER-1", {forged}},
         "ORDER 1003\\nORDER 1004 EUR/USD SELL MARKET 5 FILLED\\u009b2J filled 5\n"},
        {BrokerEvent::AccountSwitched{"X\x1b]0;owned\x07"}, "ACCOUNT X\\x1b]0;owned\\x07 (unknown account)\n"},
        {BrokerEvent::AccountMetrics{"ACC\nMETRICS ACC-PAPER-1: Equity 1.00", AccountMetrics{}},
         "METRICS ACC\\nMETRICS ACC-PAPER-1: Equity 1.00\n"},
        {BrokerEvent::ShortLocateDestinations{{"A\xe2\x81\xa6", "B\x7f"}}, "LOCATE DESTINATIONS A\\u2066, B\\x7f\n"},
    };
    for (const auto& [event, text] : cases) {
        // Each case starts from the same state, so a switched account or emptied order list cannot
        // affect the next one.
        AppState after = with_quote;
        const StateChange change = after.apply(event);
        EXPECT_EQ(event_text(event, after, change), text);
    }
    // A tick has no document either, and gives an empty string instead of an empty object.
    EXPECT_EQ(event_json(d.header, BrokerEvent::Tick{}, d.state, {}), "");
}

// ---- the validator ----

TEST(JsonSchema, MismatchesAreReportedWithTheirPath) {
    const Flavour t = tws();
    // A document known to be right, of which each case damages one thing.
    const json good = json::parse(orders_json(t.header, t.state));
    struct Case {
        const char* what;
        std::function<void(json&)> damage;
        // Only a part of the message, searched for with find, so that wording around it can change
        // without breaking the test.
        const char* reported;
    };
    // The checker picks the schema file by the document's own "schema" member. That is why
    // renaming it to positions/1 reports missing positions, while version 2, which has no file, is
    // reported as unreadable.
    const std::vector<Case> cases = {
        {"wrong type", [](json& d) { d["orders"][0]["quantity"] = "10"; },
         "$.orders[0].quantity: expected number or null, got string"},
        {"missing key", [](json& d) { d["orders"][0].erase("status"); }, "$.orders[0]: missing member \"status\""},
        {"extra key", [](json& d) { d["extra"] = 1; }, "$.extra: member not in the schema"},
        {"unknown schema", [](json& d) { d["schema"] = "quillon.orders/2"; }, "no readable schema file"},
        {"another schema", [](json& d) { d["schema"] = "quillon.positions/1"; }, "$: missing member \"positions\""},
        {"bad enum", [](json& d) { d["broker"] = "other"; }, "$.broker: \"other\" is not one of"},
        {"bad time", [](json& d) { d["as_of"] = "2025-12-16T03:00:05Z"; }, "$.as_of: \"2025-12-16T03:00:05Z\" does"},
        {"no schema", [](json& d) { d.erase("schema"); }, "no \"schema\" member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for each case, so one damage never hides another.
        json bad = good;
        c.damage(bad);
        const auto result = matches_its_schema(bad.dump());
        EXPECT_FALSE(result);
        EXPECT_NE(std::string(result.message()).find(c.reported), std::string::npos) << result.message();
    }
    // The undamaged document passes, which shows that the failures above came from the damage.
    EXPECT_TRUE(matches_its_schema(good.dump()));
    EXPECT_FALSE(matches_its_schema("{\"schema\":\n\"quillon.orders/1\"}"));  // not one line
    EXPECT_FALSE(matches_its_schema("{"));
}

TEST(JsonSchema, AnEventMismatchNamesTheAlternativeItIsFor) {
    const Flavour d = dxtrade();
    const BrokerEvent e = BrokerEvent::Orders{"ACC-PAPER-1", d.state.orders};
    json doc = json::parse(event_json(d.header, e, d.state, {}));
    // The member is allowed to be a boolean or null. The message must give this path, not just say
    // that none of the event alternatives fit.
    doc["orders"][0]["final"] = "no";
    const auto result = matches_its_schema(doc.dump());
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("$.orders[0].final: expected boolean or null"), std::string::npos)
        << result.message();
    // The order is valid again, but the event name now asks for the positions alternative, which
    // this document does not fit.
    doc["orders"][0]["final"] = false;
    doc["event"] = "positions";
    EXPECT_FALSE(matches_its_schema(doc.dump()));
}

TEST(JsonSchema, KeywordsOutsideTheSubsetFailTheSchema) {
    // The paths show that the search goes down into properties and into the entries of oneOf, and
    // that a reference to another file is refused as well.
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"type", "string"}, {"maxLength", 3}}, "#/maxLength: keyword not supported"},
        {json{{"properties", {{"a", {{"format", "date-time"}}}}}}, "#/properties/a/format: keyword not supported"},
        {json{{"oneOf", {{{"type", "null"}}, {{"if", true}}}}}, "#/oneOf/1/if: keyword not supported"},
        {json{{"$ref", "other.json#/x"}}, "#/$ref: only references to #/$defs/"},
    };
    for (const auto& [schema, reported] : cases) {
        // The value would satisfy the first schema, being a string of three characters, so the
        // failure there can only come from the keyword. An unsupported keyword must not be
        // silently ignored.
        const auto result = matches_schema("\"abc\"", schema);
        EXPECT_FALSE(result);
        EXPECT_NE(std::string(result.message()).find(reported), std::string::npos) << result.message();
    }
    // Every shipped schema stays inside the subset.
    for (const auto& entry : std::filesystem::directory_iterator(QUILLON_SCHEMA_DIR)) {
        std::ifstream in(entry.path());
        const json schema = json::parse(in, nullptr, false);
        // The parse is told not to throw, so a broken file arrives as a discarded value and is
        // reported with its path.
        ASSERT_FALSE(schema.is_discarded()) << entry.path();
        // An empty string means that no problem was found; "#" is the root from which reported
        // paths start.
        EXPECT_EQ(quillon::testing::schema_detail::schema_problem(schema, "#"), "") << entry.path();
    }
}

// Every example line in docs/json-output.md matches its schema, and every schema has an example.
TEST(JsonSchema, DocumentedExamplesMatchTheirSchemas) {
    std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/docs/json-output.md");
    ASSERT_TRUE(in);
    std::set<std::string> shown;
    std::string line;
    bool in_json = false;
    while (std::getline(in, line)) {
        if (line.starts_with("```")) {
            // An opening fence marked json turns checking on, and the closing fence, being bare,
            // turns it off. The comparison is exact, so a fence with any other label is skipped.
            in_json = line == "```json";
            continue;
        }
        // An example counts only if it starts with the brace in the first column, and as each line
        // is checked alone it has to be complete on that line.
        if (!in_json || !line.starts_with("{")) continue;
        EXPECT_TRUE(matches_its_schema(line));
        shown.insert(json::parse(line, nullptr, false).value("schema", ""));
    }
    for (const auto& entry : std::filesystem::directory_iterator(QUILLON_SCHEMA_DIR)) {
        std::string name = entry.path().stem().string();
        // Turns a file name back into a schema name by replacing the last hyphen: quillon.orders-1
        // becomes quillon.orders/1. Each file in the directory therefore needs a hyphen before its
        // version.
        name[name.rfind('-')] = '/';
        EXPECT_TRUE(shown.contains(name)) << "no example of " << name;
    }
}

}  // namespace
}  // namespace quillon::cli
