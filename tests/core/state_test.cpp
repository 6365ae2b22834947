// Folding broker events into AppState: pending lists, metrics cache and switching, quotes,
// instruments and short locates, and what each event says it changed.
#include <gtest/gtest.h>

#include <ostream>

#include "state.h"

namespace quillon {

// A failing comparison names the flags that are set.
void PrintTo(const StateChange& c, std::ostream* os) {
    *os << "{";
    // GoogleTest finds PrintTo through the namespace of its argument, so the function stands in
    // quillon and not in the unnamed namespace below. A flag left out of this table would go
    // unnamed in the failure text.
    const std::pair<const char*, bool> flags[] = {{"accounts", c.accounts}, {"account_switched", c.account_switched},
                                                  {"metrics", c.metrics},   {"positions", c.positions},
                                                  {"orders", c.orders},     {"instruments", c.instruments},
                                                  {"quotes", c.quotes},     {"short_locates", c.short_locates},
                                                  {"fills", c.fills},       {"connection", c.connection}};
    for (const auto& [name, on] : flags)
        if (on) *os << " " << name;
    // A status change prints as 1:WORKING->FILLED, with (new) on the left for an order that had no
    // earlier entry.
    for (const auto& o : c.order_statuses)
        *os << " " << o.order_id << ":" << o.before.value_or("(new)") << "->" << o.after;
    for (const auto& id : c.fill_ids) *os << " fill:" << id;
    *os << " }";
}

namespace {

Account account(std::string id, std::optional<bool> paper = std::nullopt) {
    Account a;
    a.id = std::move(id);
    a.paperMoney = paper;
    return a;
}

// Without a status argument the field stays absent, which a reported status change shows as empty
// text.
Order order(std::string id, std::optional<std::string> status = std::nullopt) {
    Order o;
    o.orderId = std::move(id);
    o.status = std::move(status);
    return o;
}

Position position(std::string uid) {
    Position p;
    p.uid = std::move(uid);
    return p;
}

AccountMetrics equity(double value) {
    AccountMetrics m;
    m.equity = value;
    return m;
}

// The current account is built from its id alone and is not checked against ids, so a caller must
// keep the two in step. With std::nullopt the event lists accounts but names none as current. The
// default list holds A and B, which makes Z an unknown account in the switching tests.
BrokerEvent accounts_event(std::optional<std::string> current, std::vector<std::string> ids = {"A", "B"}) {
    BrokerEvent::Accounts e;
    for (auto& id : ids) e.accounts.push_back(account(id));
    if (current) e.current = account(*current);
    return e;
}

// Sets finalStatus as well as the status text. The tests that expect an order in finished_orders
// build it with this helper.
Order finished(std::string id, std::string status, double filled) {
    Order o = order(std::move(id), std::move(status));
    o.finalStatus = true;
    o.filledQuantity = filled;
    return o;
}

// An order without an id shows as "?", so it still takes its place and the length of the result
// matches the list.
std::vector<std::string> ids_of(const std::vector<Order>& orders) {
    std::vector<std::string> out;
    for (const auto& o : orders) out.push_back(o.orderId.value_or("?"));
    return out;
}

TEST(AppStateTest, StartsEmptyAndDisconnected) {
    AppState s;
    EXPECT_EQ(s.status, "Disconnected");
    EXPECT_FALSE(s.connected);
    EXPECT_FALSE(s.current_account_id());
    // While no account is current, any id passes as the current one. Metrics rely on this before
    // the first accounts event, whereas orders and positions that carry an id wait.
    EXPECT_TRUE(s.is_current_account("anything"));
}

TEST(AppStateTest, OrdersBeforeAccountsWaitForTheirAccount) {
    AppState s;
    // No account is current yet, so the list is held under its id and s.orders stays empty. The
    // accounts event below names B and releases both the orders and the positions.
    s.apply(BrokerEvent::Orders{"B", {order("b1")}});
    s.apply(BrokerEvent::Positions{"B", {position("pb")}});
    EXPECT_TRUE(s.orders.empty());
    s.apply(accounts_event("B"));
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0].orderId, "b1");
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_TRUE(s.pending_orders.empty());
    EXPECT_TRUE(s.pending_positions.empty());
}

TEST(AppStateTest, PendingListsOfOtherAccountsAreDiscarded) {
    AppState s;
    s.apply(BrokerEvent::Orders{"A", {order("a1")}});
    s.apply(BrokerEvent::Orders{"B", {order("b1")}});
    // Naming A applies A's waiting list and drops B's in the same step. A list is therefore not
    // kept for a later switch, and the broker has to send B's again.
    s.apply(accounts_event("A"));
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0].orderId, "a1");
    EXPECT_TRUE(s.pending_orders.empty());
    // B's list is gone: switching to B shows nothing.
    s.apply(BrokerEvent::AccountSwitched{"B"});
    EXPECT_TRUE(s.orders.empty());
}

TEST(AppStateTest, AccountsWithoutCurrentStillEmptyThePendingMaps) {
    AppState s;
    s.apply(BrokerEvent::Orders{"A", {order("a1")}});
    // Accounts have now arrived, so waiting ends even though none is current: A's list is dropped,
    // neither applied nor kept.
    s.apply(accounts_event(std::nullopt));
    EXPECT_TRUE(s.pending_orders.empty());
    EXPECT_TRUE(s.orders.empty());
}

TEST(AppStateTest, OrdersWithEmptyAccountIdAreAlwaysApplied) {
    AppState s;
    // An empty account id means whichever account is current, or none, so this list skips the
    // pending map and is applied at once.
    s.apply(BrokerEvent::Orders{"", {order("x")}});
    EXPECT_EQ(s.orders.size(), 1u);
    s.apply(accounts_event("A"));
    // A whole list replaces the one before it: x goes, y and z come, and the size is 2 rather than
    // 3.
    s.apply(BrokerEvent::Orders{"", {order("y"), order("z")}});
    EXPECT_EQ(s.orders.size(), 2u);
    s.apply(BrokerEvent::Orders{"B", {order("b")}});
    EXPECT_EQ(s.orders.size(), 2u) << "another account's list is discarded";
}

TEST(AppStateTest, RepeatedAccountsWithSameCurrentKeepLists) {
    AppState s;
    s.apply(accounts_event("A"));
    s.apply(BrokerEvent::Orders{"A", {order("a1")}});
    s.apply(BrokerEvent::Positions{"A", {position("p")}});
    // Hearing the same current account again must not clear the lists, or a repeated accounts
    // event would blank them until the next orders and positions arrive. Only the change to B
    // below empties them.
    s.apply(accounts_event("A"));
    EXPECT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.positions.size(), 1u);
    s.apply(accounts_event("B"));
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.positions.empty());
}

TEST(AppStateTest, MetricsCacheAndSwitching) {
    AppState s;
    // No current account: any metrics become current and are cached.
    s.apply(BrokerEvent::AccountMetrics{"A", equity(1)});
    EXPECT_EQ(s.metrics->equity, 1.0);
    s.apply(accounts_event("A"));
    EXPECT_EQ(s.metrics->equity, 1.0) << "the first current account takes its cached metrics";
    // B is not current, so its figures stay out of s.metrics but are cached. The switch to B
    // further down then shows 2 without a new metrics event.
    s.apply(BrokerEvent::AccountMetrics{"B", equity(2)});
    EXPECT_EQ(s.metrics->equity, 1.0) << "another account's metrics only go to the cache";
    s.apply(BrokerEvent::Orders{"A", {order("a1")}});
    s.apply(BrokerEvent::AccountSwitched{"B"});
    EXPECT_EQ(s.current_account_id(), "B");
    EXPECT_EQ(s.metrics->equity, 2.0);
    EXPECT_TRUE(s.orders.empty());
    // Switching to the current account keeps lists but resets metrics to the cached value.
    s.apply(BrokerEvent::Orders{"B", {order("b1")}});
    // Written straight into the state, past the cache. When the switch below brings back 2, the
    // value can only have come from the cache.
    s.metrics = equity(99);
    s.apply(BrokerEvent::AccountSwitched{"B"});
    EXPECT_EQ(s.metrics->equity, 2.0);
    EXPECT_EQ(s.orders.size(), 1u);
    // An unknown account changes nothing.
    s.apply(BrokerEvent::AccountSwitched{"Z"});
    EXPECT_EQ(s.current_account_id(), "B");
    EXPECT_EQ(s.orders.size(), 1u);
}

TEST(AppStateTest, AccountChangeTakesCachedMetricsOrNone) {
    AppState s;
    s.apply(accounts_event("A"));
    s.apply(BrokerEvent::AccountMetrics{"A", equity(1)});
    // B has no cached figures, so metrics become empty instead of still showing A's under B's
    // name. Going back to A finds its cached 1 again.
    s.apply(accounts_event("B"));
    EXPECT_FALSE(s.metrics.has_value());
    s.apply(accounts_event("A"));
    ASSERT_TRUE(s.metrics.has_value());
    EXPECT_EQ(s.metrics->equity, 1.0);
    // The empty id reaches the current account's figures but gives no key to cache them under, so
    // a later switch could not restore this 5.
    s.apply(BrokerEvent::AccountMetrics{"", equity(5)});
    EXPECT_EQ(s.metrics->equity, 5.0) << "an empty id matches the current account";
    EXPECT_EQ(s.metrics_cache.count(""), 0u) << "an empty id is never cached";
}

TEST(AppStateTest, QuotesMergeFieldByField) {
    AppState s;
    PriceQuote q{"AAPL", 1.0, std::nullopt, std::nullopt, std::nullopt};
    s.apply(BrokerEvent::PriceUpdate{q});
    ASSERT_EQ(s.quotes.count("AAPL"), 1u);
    EXPECT_EQ(s.quotes["AAPL"], (PriceQuote{"AAPL", 1.0, std::nullopt, std::nullopt, std::nullopt}));
    // Absent fields mean "no news" and keep the stored value. Here 1.0 stays while 3.0 and 77 are
    // filled in; the next update then sets 1.5 and 2.5 and leaves those two alone.
    s.apply(BrokerEvent::PriceUpdate{PriceQuote{"AAPL", std::nullopt, std::nullopt, 3.0, 77}});
    EXPECT_EQ(s.quotes["AAPL"], (PriceQuote{"AAPL", 1.0, std::nullopt, 3.0, 77}));
    s.apply(BrokerEvent::PriceUpdate{PriceQuote{"AAPL", 1.5, 2.5, std::nullopt, std::nullopt}});
    EXPECT_EQ(s.quotes["AAPL"], (PriceQuote{"AAPL", 1.5, 2.5, 3.0, 77}));
}

TEST(AppStateTest, InstrumentsReplacedBySymbol) {
    AppState s;
    Instrument a;
    a.symbol = "AAPL";
    a.id = "1";
    Instrument b;
    b.symbol = "MSFT";
    Instrument no_symbol_1;
    no_symbol_1.id = "x";
    Instrument no_symbol_2;
    no_symbol_2.id = "y";
    s.apply(BrokerEvent::Instruments{{a, b, no_symbol_1}});
    Instrument a2 = a;
    a2.id = "2";
    // The message is merged into the known instruments rather than replacing them: MSFT is not
    // named and stays. The new AAPL takes the old one's slot, and y takes the slot of x, so three
    // entries remain.
    s.apply(BrokerEvent::Instruments{{a2, no_symbol_2}});
    ASSERT_EQ(s.instruments.size(), 3u);
    EXPECT_EQ(s.instruments[0].id, "2");
    EXPECT_EQ(s.instruments[1].symbol, "MSFT");
    EXPECT_EQ(s.instruments[2].id, "y") << "instruments without a symbol share the absent key";
}

TEST(AppStateTest, LargeInstrumentsMessageWithRepeatsInsideIt) {
    // A terminal may list every instrument at once (100 000 here; once quadratic, minutes of CPU),
    // and a symbol may repeat within one message: the later entry wins, in the first one's place.
    std::vector<Instrument> many(100000);
    // Symbols S0 to S39999 occur twice, the second time 60000 entries later. Slot 0 therefore ends
    // with id 60000, while S59999 has no repeat and keeps id 59999.
    for (std::size_t i = 0; i < many.size(); ++i) many[i].symbol = "S" + std::to_string(i % 60000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i].id = std::to_string(i);
    AppState s;
    s.apply(BrokerEvent::Instruments{many});
    ASSERT_EQ(s.instruments.size(), 60000u);
    EXPECT_EQ(s.instruments[0].id, "60000");
    EXPECT_EQ(s.instruments[59999].id, "59999");
    // Slot 5 held id 60005 from the repeat, so finding id 5 afterwards shows that a later message
    // still replaces the entry in place and adds no row.
    s.apply(BrokerEvent::Instruments{{many[5]}});
    EXPECT_EQ(s.instruments.size(), 60000u);
    EXPECT_EQ(s.instruments[5].id, "5");
}

TEST(AppStateTest, PositionsGetSymbolsFromInstruments) {
    AppState s;
    Instrument i;
    i.id = "42";
    i.symbol = "AAPL";
    // The instruments come first here, because the symbol is looked up as the positions are
    // applied.
    s.apply(BrokerEvent::Instruments{{i}});
    Position known = position("p1");
    // The first part of the key is matched with an instrument's id: 42 leads to AAPL. The key with
    // 43 finds nothing and the symbol stays absent.
    known.positionKey = PositionKey{"42", "PC1"};
    Position unknown = position("p2");
    unknown.positionKey = PositionKey{"43", std::nullopt};
    Position named = position("p3");
    // A symbol the broker sent wins over the lookup, although id 42 would give AAPL.
    named.symbol = "KEEP";
    named.positionKey = PositionKey{"42", std::nullopt};
    s.apply(BrokerEvent::Positions{"", {known, unknown, named}});
    ASSERT_EQ(s.positions.size(), 3u);
    EXPECT_EQ(s.positions[0].symbol, "AAPL");
    EXPECT_FALSE(s.positions[1].symbol);
    EXPECT_EQ(s.positions[2].symbol, "KEEP");
}

TEST(AppStateTest, ShortLocatesReplacedById) {
    AppState s;
    ShortLocateRequest r;
    r.id = "L1";
    r.symbol = "AAPL";
    s.apply(BrokerEvent::ShortLocateUpdate{r});
    // The same id with a new status and quote overwrites the first entry where it stands. L2 is a
    // different id and is appended, so the list ends with two.
    r.status = ShortLocateStatus::Quoted;
    r.quote = ShortLocateQuote{"later", 100, 0.01, 1.0};
    s.apply(BrokerEvent::ShortLocateUpdate{r});
    ShortLocateRequest other;
    other.id = "L2";
    s.apply(BrokerEvent::ShortLocateUpdate{other});
    ASSERT_EQ(s.short_locates.size(), 2u);
    EXPECT_EQ(s.short_locates[0].status, ShortLocateStatus::Quoted);
    EXPECT_TRUE(s.short_locates[0].quote.has_value());
    s.apply(BrokerEvent::ShortLocateDestinations{{"X", "Y"}});
    EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"X", "Y"}));
}

TEST(AppStateTest, TickChangesNothing) {
    AppState s;
    s.apply(accounts_event("A"));
    s.apply(BrokerEvent::Orders{"A", {order("a1")}});
    const auto before_orders = s.orders;
    const auto before_accounts = s.accounts;
    BrokerEvent tick = BrokerEvent::Tick{};
    // Pins the position of Tick among the event kinds, so putting another kind ahead of it fails
    // here.
    EXPECT_EQ(tick.index(), 9u);
    s.apply(tick);
    EXPECT_EQ(s.orders, before_orders);
    EXPECT_EQ(s.accounts, before_accounts);
}

// Account A current with orders 1 and 2 working.
AppState started() {
    // The accounts event goes first so that the orders apply at once instead of waiting. Neither
    // positions nor metrics are set, which matters to the tests that compare whole states.
    AppState s;
    s.apply(accounts_event("A"));
    s.apply(BrokerEvent::Orders{"A", {order("1", "WORKING"), order("2", "WORKING")}});
    return s;
}

// Each row starts from a new started() state, so the rows do not depend on their order.
TEST(StateChangeTest, EachEventSaysWhatItChanged) {
    Instrument aapl;
    aapl.symbol = "AAPL";
    // Flags a row does not name are expected to be false. A list with the same orders in another
    // sequence still sets orders, but reports no status change. An order that disappears, like 2
    // in the row with a fill, gets no entry in order_statuses either; only the orders flag tells
    // of it. Switching to the account already current sets accounts and metrics, but leaves the
    // lists unflagged.
    const struct {
        const char* what;
        BrokerEvent event;
        StateChange change;
    } cases[] = {
        {"the same current account", accounts_event("A"), {.accounts = true}},
        {"another current account",
         accounts_event("B"),
         {.accounts = true, .account_switched = true, .metrics = true, .positions = true, .orders = true}},
        {"a switch",
         BrokerEvent::AccountSwitched{"B"},
         {.accounts = true, .account_switched = true, .metrics = true, .positions = true, .orders = true}},
        {"a switch to the current account", BrokerEvent::AccountSwitched{"A"}, {.accounts = true, .metrics = true}},
        {"a switch to an unknown account", BrokerEvent::AccountSwitched{"Z"}, {}},
        {"the account's figures", BrokerEvent::AccountMetrics{"A", equity(1)}, {.metrics = true}},
        {"another account's figures", BrokerEvent::AccountMetrics{"B", equity(1)}, {}},
        {"a fill, a new order, one gone",
         BrokerEvent::Orders{"A", {order("1", "FILLED"), order("3")}},
         {.orders = true, .order_statuses = {{"1", "WORKING", "FILLED"}, {"3", std::nullopt, ""}}}},
        {"the same orders", BrokerEvent::Orders{"A", {order("2", "WORKING"), order("1", "WORKING")}}, {.orders = true}},
        {"another account's orders", BrokerEvent::Orders{"B", {order("1", "FILLED")}}, {}},
        {"positions", BrokerEvent::Positions{"", {position("p")}}, {.positions = true}},
        {"another account's positions", BrokerEvent::Positions{"B", {position("p")}}, {}},
        {"instruments", BrokerEvent::Instruments{{aapl}}, {.instruments = true}},
        {"no instruments", BrokerEvent::Instruments{{}}, {}},
        {"a quote",
         BrokerEvent::PriceUpdate{PriceQuote{"AAPL", 1.0, std::nullopt, std::nullopt, std::nullopt}},
         {.quotes = true}},
        {"locate destinations", BrokerEvent::ShortLocateDestinations{{"X"}}, {.short_locates = true}},
        {"a locate", BrokerEvent::ShortLocateUpdate{ShortLocateRequest{}}, {.short_locates = true}},
        {"a tick", BrokerEvent::Tick{}, {}},
    };
    for (const auto& c : cases) {
        AppState s = started();
        const StateChange change = s.apply(c.event);
        EXPECT_EQ(change, c.change) << c.what;
        // any() must agree with the comparison against an empty change, so that a caller can use
        // it alone to skip events without effect.
        EXPECT_EQ(change.any(), c.change != StateChange{}) << c.what;
    }
    // A long list (searched through an index) and a repeated id (its last entry counts) read the same.
    for (const std::size_t size : {std::size_t{3}, std::size_t{40}}) {
        std::vector<Order> working;
        for (std::size_t i = 0; i < size; ++i) working.push_back(order(std::to_string(i), "WORKING"));
        // Order 0 is now in the list twice, as WORKING in front and PENDING_CANCEL at the back.
        working.push_back(order("0", "PENDING_CANCEL"));
        AppState s = started();
        // Sets the baseline; what this first list changed is not looked at.
        s.apply(BrokerEvent::Orders{"A", working});
        working.front().status = "FILLED";
        working.back().status = "CANCELED";
        // Both entries of order 0 are compared with the last earlier one, so each starts from
        // PENDING_CANCEL and not from the WORKING in front. The result must be the same for the
        // short and the long list.
        EXPECT_EQ(
            s.apply(BrokerEvent::Orders{"A", working}).order_statuses,
            (std::vector<OrderStatusChange>{{"0", "PENDING_CANCEL", "FILLED"}, {"0", "PENDING_CANCEL", "CANCELED"}}))
            << size;
    }
    // Before any account is current, another account's list waits and changes nothing shown.
    AppState fresh;
    // The list goes to the pending map and nothing on screen differs, so the change is empty.
    EXPECT_EQ(fresh.apply(BrokerEvent::Orders{"B", {order("b1")}}), StateChange{});
}

TEST(StateChangeTest, ChangesAddUpOverSeveralEvents) {
    // Summing keeps the first "before" and the latest "after" of an order. WORKING to PARTIAL and
    // then to FILLED becomes WORKING to FILLED, and a way out and back cancels to nothing. An
    // order that was new in the first step stays new in the sum.
    const struct {
        const char* what;
        std::vector<std::vector<Order>> lists;  // one Orders event each, after started()
        std::vector<OrderStatusChange> statuses;
    } cases[] = {
        {"a fill in two steps", {{order("1", "PARTIAL")}, {order("1", "FILLED")}}, {{"1", "WORKING", "FILLED"}}},
        {"back where it was", {{order("1", "CANCEL_PENDING")}, {order("1", "WORKING")}}, {}},
        {"new, then filled", {{order("9", "WORKING")}, {order("9", "FILLED")}}, {{"9", std::nullopt, "FILLED"}}},
        {"two orders, in the order they changed",
         {{order("2", "FILLED"), order("1", "WORKING")}, {order("2", "FILLED"), order("1", "CANCELLED")}},
         {{"2", "WORKING", "FILLED"}, {"1", "WORKING", "CANCELLED"}}},
    };
    for (const auto& c : cases) {
        AppState s = started();
        StateChange sum;
        // One state takes all the lists of a row, so each change is measured against the list
        // before it. In the last row the second list repeats order 2 as FILLED, which adds
        // nothing, and order 1 comes after it.
        for (const auto& list : c.lists) sum += s.apply(BrokerEvent::Orders{"A", list});
        EXPECT_EQ(sum.order_statuses, c.statuses) << c.what;
        // The flag stays set even when the statuses cancel out, since lists did arrive.
        EXPECT_TRUE(sum.orders) << c.what;
    }
    AppState s = started();
    StateChange sum =
        s.apply(BrokerEvent::PriceUpdate{PriceQuote{"AAPL", 1.0, std::nullopt, std::nullopt, std::nullopt}});
    // Flags add up as well: quotes from the first event survives beside the five flags of the
    // switch.
    sum += s.apply(BrokerEvent::AccountSwitched{"B"});
    EXPECT_EQ(sum, (StateChange{.accounts = true,
                                .account_switched = true,
                                .metrics = true,
                                .positions = true,
                                .orders = true,
                                .quotes = true}));
}

TEST(StateChangeTest, ANewPictureIsComparedWithTheLastOne) {
    const AppState before = started();
    EXPECT_FALSE(changes_between(before, before).any());

    // The copy is edited directly and not through apply, so the difference has to come from
    // comparing the two states.
    AppState filled = before;
    filled.orders[1].status = "FILLED";
    filled.quotes["AAPL"] = PriceQuote{"AAPL", 1.0, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(changes_between(before, filled),
              (StateChange{.orders = true, .quotes = true, .order_statuses = {{"2", "WORKING", "FILLED"}}}));

    // Another account's orders are not status changes of this one's.
    AppState other = before;
    other.apply(BrokerEvent::AccountSwitched{"B"});
    // The id 1 also exists under A, as WORKING. It is a different account's order, so no change
    // from WORKING to FILLED may be reported.
    other.apply(BrokerEvent::Orders{"B", {order("1", "FILLED")}});
    // Unlike the change returned by a switch, this has neither metrics nor positions: both are
    // empty in the two states, so nothing differs there.
    EXPECT_EQ(changes_between(before, other),
              (StateChange{.accounts = true, .account_switched = true, .orders = true}));
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Whole lists and updates: finished orders leave the working list and stay, updates merge by id.
TEST(AppStateTest, OrdersKeepTheirStoryAcrossListsAndUpdates) {
    AppState s;
    s.apply(accounts_event("A"));
    // One whole list is split on arrival: the working orders stay in orders and number 3 goes to
    // finished_orders.
    s.apply(BrokerEvent::Orders{"A", {order("1", "WORKING"), order("2", "WORKING"), finished("3", "FILLED", 5)}});
    EXPECT_EQ(ids_of(s.orders), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ids_of(s.finished_orders), (std::vector<std::string>{"3"}));

    // An update naming one order leaves the others; a partial fill stays working.
    Order partly = order("2", "WORKING");
    partly.filledQuantity = 40;
    // Unlike a whole list, an update touches only the orders it names, so order 1 survives without
    // being mentioned.
    auto change = s.apply(BrokerEvent::OrderUpdates{"A", {partly}});
    EXPECT_EQ(ids_of(s.orders), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(s.orders[1].filledQuantity, 40.0);
    EXPECT_TRUE(change.orders);
    EXPECT_TRUE(change.order_statuses.empty()) << "same status";

    // The fill: the order moves to the finished ones with its figures; a new one is appended.
    change = s.apply(BrokerEvent::OrderUpdates{"A", {finished("2", "FILLED", 100), order("4", "WORKING")}});
    EXPECT_EQ(ids_of(s.orders), (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(ids_of(s.finished_orders), (std::vector<std::string>{"3", "2"}));
    EXPECT_EQ(s.finished_orders[1].filledQuantity, 100.0);
    EXPECT_EQ(change.order_statuses,
              (std::vector<OrderStatusChange>{{"2", "WORKING", "FILLED"}, {"4", std::nullopt, "WORKING"}}));

    // A later whole list without the finished orders keeps them; another account's update is ignored.
    s.apply(BrokerEvent::Orders{"A", {order("4", "WORKING")}});
    s.apply(BrokerEvent::OrderUpdates{"B", {order("9", "WORKING")}});
    EXPECT_EQ(ids_of(s.orders), (std::vector<std::string>{"4"}));
    EXPECT_EQ(ids_of(s.finished_orders), (std::vector<std::string>{"3", "2"}));

    // A switch starts the other account's story afresh.
    s.apply(accounts_event("B"));
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.finished_orders.empty());
}

TEST(AppStateTest, PositionUpdatesMergeByIdentityAndZeroCloses) {
    AppState s;
    s.apply(accounts_event("A"));
    Position keyed;
    // This position has a key and no uid, while the other has a uid and no key. Updates must find
    // both, so each kind of identity is covered.
    keyed.positionKey = PositionKey{"AAPL", "101"};
    keyed.quantity = 100;
    Position other = position("u-2");
    other.quantity = 5;
    s.apply(BrokerEvent::Positions{"A", {keyed, other}});

    Position grown = keyed;
    grown.quantity = 140;
    Position closed = position("u-2");
    // A quantity of zero removes the position instead of leaving an empty row. From two positions,
    // one grows, one closes and one is added, which again makes two.
    closed.quantity = 0;
    Position added = position("u-3");
    added.quantity = 1;
    const auto change = s.apply(BrokerEvent::PositionUpdates{"A", {grown, closed, added}});
    EXPECT_TRUE(change.positions);
    ASSERT_EQ(s.positions.size(), 2u);
    EXPECT_EQ(s.positions[0].quantity, 140.0);
    EXPECT_EQ(s.positions[1].uid, "u-3");
}

// An execution reported again with its commission fills in the first report; a repeat changes nothing.
TEST(AppStateTest, FillsMergeByExecutionId) {
    AppState s;
    s.apply(accounts_event("A"));
    Fill first{"e1", "7", "A", "AAPL", "BUY", 40, 185.40, std::nullopt, std::nullopt, 1000};
    auto change = s.apply(BrokerEvent::Fills{"A", {first}});
    EXPECT_EQ(change.fill_ids, (std::vector<std::string>{"e1"}));

    // The second report carries nothing but the id, the commission and its currency. Its other
    // fields must not overwrite the stored ones, so the price remains 185.40 while the commission
    // becomes 1.25.
    Fill commission;
    commission.execution_id = "e1";
    commission.commission = 1.25;
    commission.commission_currency = "USD";
    change = s.apply(BrokerEvent::Fills{"A", {commission}});
    // The id is reported again because the stored fill gained something. The identical report
    // below adds nothing, so its change is empty.
    EXPECT_EQ(change.fill_ids, (std::vector<std::string>{"e1"}));
    ASSERT_EQ(s.fills.size(), 1u);
    EXPECT_EQ(s.fills[0].price, 185.40);
    EXPECT_EQ(s.fills[0].commission, 1.25);

    change = s.apply(BrokerEvent::Fills{"A", {commission}});
    EXPECT_FALSE(change.any());
    Fill elsewhere;
    elsewhere.execution_id = "e9";
    // The foreign fill is dropped, not kept for a later switch to B: the list still holds one.
    change = s.apply(BrokerEvent::Fills{"B", {elsewhere}});
    EXPECT_FALSE(change.any()) << "another account's";
    EXPECT_EQ(s.fills.size(), 1u);
}

TEST(AppStateTest, ConnectionNoticesAreKept) {
    AppState s;
    const auto change = s.apply(BrokerEvent::Connection{{ConnectionState::RestoredDataLost, 1101, "data lost"}});
    EXPECT_TRUE(change.connection);
    ASSERT_TRUE(s.connection);
    EXPECT_EQ(s.connection->state, ConnectionState::RestoredDataLost);
    // The name is compared as C text; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(to_string(s.connection->state), "restored_data_lost");
}

}  // namespace
}  // namespace quillon
