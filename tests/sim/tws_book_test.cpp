// The simulated TWS's book without sockets: fills moving positions, cash and P&L (opening, adding,
// closing, flipping), placement with contract resolution, modification and refusals, cancels, and
// the lookups requests answer from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tws/tws_book.h"

namespace quillon::sim::tws {
namespace {

// A TwsBook is built from a TwsScenario and driven directly with place, fill and cancel; what they
// return is compared with what order() and scenario() report afterwards. An order must already be
// in the book, from the scenario or from place, before it can be filled or cancelled. Once the
// book exists, its scenario is altered through change(). The helpers below supply one stock,
// orders owned by client 7 and a small set of contracts.
constexpr const char* kAccount = "DU1234567";

// The id matches the AAPL entry in instruments(), so both describe the same contract.
TwsContract aapl() {
    TwsContract c;
    c.con_id = 265598;
    c.symbol = "AAPL";
    return c;
}

// Client 7 is the owner that the cancel tests rely on. Status and limit price keep their defaults;
// a test that needs others sets them on the result.
TwsOrder order_of(int64_t id, const std::string& action, double quantity, const std::string& type = "LMT") {
    TwsOrder o;
    o.order_id = id;
    o.contract = aapl();
    o.action = action;
    o.total_quantity = quantity;
    o.order_type = type;
    o.account = kAccount;
    o.client_id = 7;
    return o;
}

TEST(TwsBook, FillsMovePositionCashAndRealizedPnl) {
    struct Case {
        const char* name;
        // Signed: a negative holding is a short position.
        double held, avg_cost;  // the position before (0: none)
        const char* action;
        double quantity, price;
        double position, new_avg_cost, realized, cash;  // after; cash starts at 10000
    };
    // Cash moves by quantity times price, with no commission taken off: buying 10 at 150 leaves
    // 8500. Adding averages the cost: (100 * 150 + 100 * 160) / 200 = 155. Closing keeps the old
    // cost, even at position 0. A flip realizes the part that closes and prices the rest anew:
    // selling 150 at 160 against 100 held at 150 realizes 100 * 10 = 1000 and leaves -50 at 160.
    const Case cases[] = {
        {"opens a new position", 0, 0, "BUY", 10, 150, 10, 150, 0, 8500},
        {"adds at the average cost", 100, 150, "BUY", 100, 160, 200, 155, 0, -6000},
        {"closes part at a gain", 100, 150, "SELL", 40, 160, 60, 150, 400, 16400},
        {"closes all at a loss", 100, 150, "SELL", 100, 140, 0, 150, -1000, 24000},
        {"flips long to short", 100, 150, "SELL", 150, 160, -50, 160, 1000, 34000},
        {"covers a short at a gain", -100, 150, "BUY", 30, 140, -70, 150, 300, 5800},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TwsScenario s;
        // With nothing held there is no position row at all, so the first case also tests that a
        // fill creates one.
        if (k.held != 0) s.positions = {{kAccount, aapl(), k.held, k.avg_cost}};
        s.open_orders = {order_of(1, k.action, k.quantity)};
        // Two cash-like tags, because a fill has to move both by the same amount.
        s.account_summary = {{kAccount, "AvailableFunds", "10000", "USD"},
                             {kAccount, "TotalCashValue", "10000", "USD"}};
        // Starts without any P&L figures, to see whether a fill creates them.
        s.pnl[kAccount] = TwsPnl{};
        TwsBook book(s);

        const auto fill = book.fill(1, k.quantity, k.price);
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->position.position, k.position);
        EXPECT_DOUBLE_EQ(fill->position.avg_cost, k.new_avg_cost);
        EXPECT_DOUBLE_EQ(fill->realized, k.realized);
        EXPECT_EQ(fill->order.status, "Filled");
        const auto& after = book.scenario();
        // One row in each case: a position closed to 0 stays listed with quantity 0 instead of
        // disappearing.
        ASSERT_EQ(after.positions.size(), 1u);
        EXPECT_EQ(after.positions[0].position, k.position);
        for (const auto& row : after.account_summary) EXPECT_EQ(std::stod(row.value), k.cash) << row.tag;
        // P&L values without a figure start at zero once something is realized.
        EXPECT_EQ(after.pnl.at(kAccount).realized, k.realized != 0 ? std::optional(k.realized) : std::nullopt);
        // Daily P&L moves with realized P&L, and both stay unset when the fill realized nothing.
        EXPECT_EQ(after.pnl.at(kAccount).daily, after.pnl.at(kAccount).realized);
    }
}

TEST(TwsBook, PartialFillsAverageThePriceAndNumberExecutions) {
    TwsScenario s;
    auto o = order_of(5, "BUY", 100);
    o.contract.primary_exchange = "NASDAQ";
    s.open_orders = {o};
    TwsBook book(s);
    const auto first = book.fill(5, 40, 100);
    const auto second = book.fill(5, 20, 103);
    ASSERT_TRUE(first && second);
    // 60 shares are still open after the first fill, so the order keeps working.
    EXPECT_EQ(first->order.status, "Submitted");
    EXPECT_EQ(second->order.filled, 60);
    EXPECT_EQ(second->order.remaining, 40);
    // Weighted by quantity: (40 * 100 + 20 * 103) / 60 = 101, where a plain mean of the two prices
    // would give 101.5.
    EXPECT_DOUBLE_EQ(second->order.avg_fill_price, 101);
    EXPECT_EQ(second->order.last_fill_price, 103);
    EXPECT_NE(first->exec_id, second->exec_id);
    EXPECT_EQ(first->commission, 1);  // the minimum
    // A position opened by a fill is listed at the contract's primary exchange.
    EXPECT_EQ(book.scenario().positions.at(0).contract.exchange, "NASDAQ");
    // Filling an order the book does not hold gives an empty result.
    EXPECT_FALSE(book.fill(99, 1, 1));
}

TEST(TwsBook, PlacementResolvesModifiesAndRefuses) {
    TwsScenario s;
    TwsContractDetails d;
    d.contract = aapl();
    d.contract.primary_exchange = "NASDAQ";
    d.contract.local_symbol = "AAPL";
    s.contract_details = {d};
    s.next_valid_id = 10;
    s.fill_market_orders = true;
    s.fill_prices = {{"AAPL", 190}};
    TwsBook book(s);

    auto lmt = order_of(20, "BUY", 5);
    // No contract id and a lower-case symbol: the book has to find the contract by symbol,
    // ignoring case, and fill in the rest from its details.
    lmt.contract.con_id = 0;
    lmt.contract.symbol = "aapl";
    auto placed = book.place(lmt);
    EXPECT_EQ(placed.outcome, TwsPlacement::Outcome::Accepted);
    EXPECT_EQ(placed.order.contract.con_id, 265598);
    EXPECT_EQ(placed.order.contract.primary_exchange, "NASDAQ");
    EXPECT_EQ(placed.order.status, "Submitted");
    EXPECT_FALSE(placed.fill_at);  // only market orders fill at once
    // The next id moves past the highest one used: order 20 gives 21, although the scenario
    // started at 10.
    EXPECT_EQ(book.next_order_id(), 21);
    const auto perm_id = placed.order.perm_id;
    // Fills 2 of the 5 shares so that the modification below has something to preserve.
    ASSERT_TRUE(book.fill(20, 2, 150));

    // The same id from the same client while it works: a modification keeping what was filled.
    lmt.total_quantity = 8;
    placed = book.place(lmt);
    EXPECT_EQ(placed.outcome, TwsPlacement::Outcome::Accepted);
    EXPECT_EQ(book.order(20)->total_quantity, 8);
    EXPECT_EQ(book.order(20)->perm_id, perm_id);
    EXPECT_EQ(book.order(20)->filled, 2);
    // The modified order replaced the entry instead of adding a second one.
    EXPECT_EQ(book.scenario().open_orders.size(), 1u);

    // Reusing the id is a modification for its owner alone; from client 8 the same order is a
    // duplicate.
    auto other_client = lmt;
    other_client.client_id = 8;
    EXPECT_EQ(book.place(other_client).outcome, TwsPlacement::Outcome::Duplicate);

    EXPECT_EQ(book.place(order_of(21, "BUY", 3, "MKT")).fill_at, 190);
    auto unpriced = order_of(22, "BUY", 3, "MKT");
    // The contract id is still AAPL's, but the fill price is looked up by symbol. MSFT has no
    // entry in fill_prices, so the price falls back to 100.
    unpriced.contract.symbol = "MSFT";
    EXPECT_EQ(book.place(unpriced).fill_at, 100);

    // Editing the live book affects later placements: AAPL was accepted above and is refused from
    // here on.
    book.change([](TwsScenario& b) { b.reject_symbols = {{"AAPL", "restricted"}}; });
    placed = book.place(order_of(23, "BUY", 1));
    EXPECT_EQ(placed.outcome, TwsPlacement::Outcome::Rejected);
    EXPECT_EQ(placed.reason, "restricted");
    // A rejected order leaves no trace in the book.
    EXPECT_FALSE(book.order(23));
}

TEST(TwsBook, CancelOnlyWorkingOrders) {
    TwsScenario s;
    s.open_orders = {order_of(1, "BUY", 5), order_of(2, "BUY", 5)};
    s.open_orders[1].status = "Filled";
    TwsBook book(s);
    // The filled order is in the book but does not count as working.
    EXPECT_EQ(book.working_orders().size(), 1u);

    auto cancelled = book.cancel(1, 7);
    EXPECT_EQ(cancelled.outcome, TwsCancellation::Outcome::Cancelled);
    EXPECT_EQ(cancelled.order.status, "Cancelled");
    EXPECT_EQ(book.order(1)->status, "Cancelled");
    EXPECT_TRUE(book.working_orders().empty());

    // Order 1 was cancelled just above and order 2 is filled. Both are known, so the answer is
    // NotCancellable and still carries the order, which sets it apart from NotFound for id 3.
    for (int64_t id : {1, 2}) {
        auto refused = book.cancel(id, 7);
        EXPECT_EQ(refused.outcome, TwsCancellation::Outcome::NotCancellable) << id;
        EXPECT_NE(refused.order.perm_id, 0) << id;
    }
    // A refused cancel must not touch the status.
    EXPECT_EQ(book.order(2)->status, "Filled");
    EXPECT_EQ(book.cancel(3, 7).outcome, TwsCancellation::Outcome::NotFound);
}

TEST(TwsBook, OnlyTheOwnerCancelsAndTheScenarioSaysHowTwsAnswers) {
    TwsScenario s;
    TwsOrder by_hand = order_of(0, "BUY", 5);  // entered in TWS
    by_hand.client_id = 0;
    TwsOrder bound = order_of(-3, "BUY", 5);  // entered in TWS, given an id for client 0
    bound.client_id = 0;
    s.open_orders = {order_of(1, "BUY", 5), by_hand, bound};
    // Client 9 owns no order here, so whatever it can reach comes from being the master client.
    s.master_client_id = 9;
    struct Case {
        int64_t id;
        int client;
        CancelAnswer answer;
        TwsCancellation::Outcome outcome;
        const char* status;  // the order's status in the book afterwards
    };
    using O = TwsCancellation::Outcome;
    // The cases share one book, so their order matters. Those that must leave order 1 at
    // "Submitted" come first; the last one then needs the "PendingCancel" left by the one before
    // it.
    const Case cases[] = {
        {1, 8, CancelAnswer::Cancelled, O::NotFound, "Submitted"},  // another client's order
        {1, 9, CancelAnswer::Cancelled, O::NotFound, "Submitted"},  // the master client sees it, cannot cancel it
        {0, 0, CancelAnswer::Cancelled, O::NotFound, "Submitted"},  // id 0 names no order
        {-3, 0, CancelAnswer::Cancelled, O::Cancelled, "Cancelled"},
        {1, 7, CancelAnswer::Silent, O::Unanswered, "Submitted"},
        {1, 7, CancelAnswer::PendingCancel, O::PendingCancel, "PendingCancel"},
        {1, 7, CancelAnswer::Cancelled, O::Cancelled, "Cancelled"},  // a PendingCancel order is still cancellable
    };
    TwsBook book(s);
    for (const auto& k : cases) {
        SCOPED_TRACE("cancel " + std::to_string(k.id) + " by client " + std::to_string(k.client));
        // Sets the answer for this case alone; the orders keep what earlier cases did to them.
        book.change([&](TwsScenario& b) { b.cancel_answer = k.answer; });
        EXPECT_EQ(book.cancel(k.id, k.client).outcome, k.outcome);
        const auto& orders = book.scenario().open_orders;
        const auto it = std::find_if(orders.begin(), orders.end(), [&](const TwsOrder& o) {
            return o.order_id == (k.id == 0 ? 1 : k.id);  // for id 0: order 1 stays as it was
        });
        // Stops before the iterator is dereferenced.
        ASSERT_NE(it, orders.end());
        EXPECT_EQ(it->status, k.status);
    }
    // Reaching an order is wider than being allowed to cancel it: client 9 reaches order 1 here
    // but got NotFound when cancelling it. It also does not depend on the order still working, as
    // order 1 is cancelled by now.
    EXPECT_TRUE(book.reaches(book.scenario().open_orders[0], 7));
    EXPECT_TRUE(book.reaches(book.scenario().open_orders[0], 9));
    EXPECT_FALSE(book.reaches(book.scenario().open_orders[0], 0));
    EXPECT_TRUE(book.reaches(book.scenario().open_orders[1], 0));
}

TEST(TwsBook, Lookups) {
    TwsScenario s;
    s.account_summary = {{kAccount, "NetLiquidation", "1", "USD"},
                         {kAccount, "CashBalance", "2", "EUR"},
                         {kAccount, "AvailableFunds", "3", "USD"}};
    // Twenty symbols that match "a", more than the 16 an answer may hold.
    for (int i = 0; i < 20; ++i) {
        TwsSymbolSample sample;
        sample.contract.symbol = "A" + std::to_string(i);
        s.symbol_samples.push_back(sample);
    }
    TwsSymbolSample apple;
    apple.contract.symbol = "XYZ";
    apple.description = "Apple Inc";
    // Put at the front so that the cap of 16 cannot cut it off.
    s.symbol_samples.insert(s.symbol_samples.begin(), apple);
    TwsBook book(s);

    EXPECT_EQ(book.summary_rows({"AvailableFunds", "NetLiquidation"}).size(), 2u);
    // The ledger tag is no row's own tag; it selects all three rows, in both currencies.
    EXPECT_EQ(book.summary_rows({"$LEDGER:ALL"}).size(), 3u);
    EXPECT_EQ(book.matching_symbols("a").size(), 16u);                     // TWS sends at most 16
    EXPECT_EQ(book.matching_symbols("a").front().contract.symbol, "XYZ");  // by its description
    // Matches the start of "XYZ" regardless of case. None of the other samples contains these
    // letters.
    EXPECT_EQ(book.matching_symbols("xy").size(), 1u);

    // Broken reqPositions answers repeat the positions, or a made-up one of the first account.
    EXPECT_EQ(book.positions_or_sample().at(0).account, kAccount);
    // The scenario holds no positions, so this is the made-up one.
    EXPECT_EQ(book.positions_or_sample().size(), 1u);
}

// The contracts of a book that holds an ambiguous symbol: SAP on IBIS in EUR and on NYSE in USD, an
// AAPL stock and an AAPL future.
TwsScenario instruments() {
    TwsScenario s;
    // The one exchange argument becomes both the contract's exchange and its primary exchange; the
    // valid exchanges are a separate comma-separated list.
    const auto details = [](int64_t id, const char* symbol, const char* type, const char* exchange,
                            const char* currency, const char* valid, double tick) {
        TwsContractDetails d;
        d.contract.con_id = id;
        d.contract.symbol = symbol;
        d.contract.sec_type = type;
        d.contract.exchange = exchange;
        d.contract.primary_exchange = exchange;
        d.contract.currency = currency;
        d.valid_exchanges = valid;
        d.min_tick = tick;
        return d;
    };
    // The order matters: a later test takes the euro SAP as entry 0 and the future as entry 3.
    s.contract_details = {details(14204, "SAP", "STK", "IBIS", "EUR", "IBIS,SMART,FWB", 0.01),
                          details(19859, "SAP", "STK", "NYSE", "USD", "SMART,NYSE", 0.01),
                          details(265598, "AAPL", "STK", "NASDAQ", "USD", "SMART,NASDAQ", 0.01),
                          details(495512563, "ES", "FUT", "CME", "USD", "CME", 0.25)};
    return s;
}

TEST(TwsBook, ContractDetailsMatchAsTwsMatchesThem) {
    TwsBook book(instruments());
    struct Case {
        const char* name;
        // In the cases below a contract id of 0 means none is given, and an empty string leaves a
        // field open.
        TwsBook::ContractQuery query;
        std::vector<int64_t> con_ids;
        // An answer names the exchange that was asked for, or the contract's own if none was.
        // Asking for SAP on FWB finds the IBIS listing, because FWB is in its valid list, and
        // returns it with FWB. When the id decides, the other fields are ignored, so asking for id
        // 14204 on CME still returns IBIS.
        std::vector<std::string> exchanges;  // of the answers
    };
    const Case cases[] = {
        {"the id alone decides", {14204, "AAPL", "FUT", "CME", "USD"}, {14204}, {"IBIS"}},
        {"an unknown id", {1, "SAP", "", "", ""}, {}, {}},
        {"an ambiguous symbol on SMART", {0, "sap", "STK", "SMART", ""}, {14204, 19859}, {"SMART", "SMART"}},
        {"empty fields match anything", {0, "SAP", "", "", ""}, {14204, 19859}, {"IBIS", "NYSE"}},
        {"the currency tells them apart", {0, "SAP", "STK", "SMART", "EUR"}, {14204}, {"SMART"}},
        {"an exchange among the valid ones", {0, "SAP", "", "FWB", ""}, {14204}, {"FWB"}},
        {"the contract's own exchange", {0, "ES", "FUT", "CME", ""}, {495512563}, {"CME"}},
        {"a future is not on SMART", {0, "ES", "", "SMART", ""}, {}, {}},
        {"the type must match", {0, "AAPL", "OPT", "", ""}, {}, {}},
        {"no symbol, no id", {0, "", "STK", "SMART", "USD"}, {}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<int64_t> ids;
        std::vector<std::string> exchanges;
        for (const auto& d : book.contract_details(k.query)) {
            ids.push_back(d.contract.con_id);
            exchanges.push_back(d.contract.exchange);
        }
        // Compared as a sequence, so matches must come back in the order the scenario lists them.
        EXPECT_EQ(ids, k.con_ids);
        EXPECT_EQ(exchanges, k.exchanges);
    }
}

TEST(TwsBook, PlacementChecksTheContractIdAndTheTickAndCarriesTheScenarioNotices) {
    TwsScenario s = instruments();
    s.order_notices["ES"] = {{10349, "Order TIF was set to DAY based on order preset."}};
    // Both maps go by symbol. An empty status asks for silence after booking, as the SAP order at
    // the end shows.
    s.placed_statuses = {{"ES", "PreSubmitted"}, {"SAP", ""}};
    struct Case {
        const char* name;
        int64_t con_id;
        const char* symbol;
        const char* type;
        // Also picks the order type in the loop: with a limit the order is LMT, without one MKT.
        std::optional<double> limit;
        TwsPlacement::Outcome outcome;
    };
    using O = TwsPlacement::Outcome;
    // A limit has to be a whole number of ticks: 5000.1 / 0.25 = 20000.4 is off the grid and
    // 5000.25 / 0.25 = 20001 is on it. 10.05 is not exact in binary, so the check needs some
    // tolerance, yet not so much that 10.051, a tenth of a tick away, gets through. Id 42 is
    // refused although ES is a known symbol: a wrong id does not fall back to the symbol.
    const Case cases[] = {
        {"an unknown contract id", 42, "ES", "FUT", std::nullopt, O::UnknownContract},
        {"off the quarter-point grid", 495512563, "", "FUT", 5000.1, O::OffGrid},
        {"on the grid", 495512563, "", "FUT", 5000.25, O::Accepted},
        {"cents that are not exact in binary", 265598, "AAPL", "STK", 10.05, O::Accepted},
        {"a tenth of a cent", 0, "AAPL", "STK", 10.051, O::OffGrid},
        {"a market order has no price to check", 495512563, "ES", "FUT", std::nullopt, O::Accepted},
    };
    TwsBook book(s);
    // Incremented before use, so the cases get ids 101 to 106 and the third one, "on the grid", is
    // order 103 below.
    int64_t id = 100;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto o = order_of(++id, "BUY", 1, k.limit ? "LMT" : "MKT");
        // Clears the AAPL contract that order_of puts in, so that the book sees just the fields
        // the case names.
        o.contract = TwsContract{};
        o.contract.con_id = k.con_id;
        o.contract.symbol = k.symbol;
        o.contract.sec_type = k.type;
        o.lmt_price = k.limit;
        const auto placed = book.place(o);
        EXPECT_EQ(placed.outcome, k.outcome);
        // Only an accepted order is booked; the other outcomes leave its id unknown.
        EXPECT_EQ(book.order(id).has_value(), k.outcome == O::Accepted);
    }
    // The future took its symbol from its contract id, and with it the notices and the status.
    const auto es = book.order(103);
    ASSERT_TRUE(es);
    EXPECT_EQ(es->contract.symbol, "ES");
    EXPECT_EQ(es->status, "PreSubmitted");
    auto again = order_of(200, "BUY", 1, "MKT");
    again.contract = s.contract_details[3].contract;
    auto placed = book.place(again);
    ASSERT_EQ(placed.notices.size(), 1u);
    EXPECT_EQ(placed.notices[0].code, 10349);
    EXPECT_FALSE(placed.silent);
    // SAP is booked but TWS says nothing more about it.
    auto sap = order_of(201, "BUY", 1, "MKT");
    sap.contract = s.contract_details[0].contract;
    placed = book.place(sap);
    EXPECT_TRUE(placed.silent);
    EXPECT_TRUE(placed.notices.empty());
    // The empty status means silence towards the client and is not stored: the book itself still
    // shows the order as working.
    EXPECT_EQ(book.order(201)->status, "Submitted");
}

}  // namespace
}  // namespace quillon::sim::tws
