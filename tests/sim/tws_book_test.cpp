// The simulated TWS's book without sockets: fills moving positions, cash and P&L (opening, adding,
// closing, flipping), placement with contract resolution, modification and refusals, cancels, and
// the lookups requests answer from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tws/tws_book.h"

namespace quillon::sim::tws {
namespace {

// Positions, orders, ledger rows and P&L entries all carry this one account, which is how a fill
// finds the rows it has to move.
constexpr const char* kAccount = "DU1234567";

// Only the id and symbol are set. The lookups below lean on the defaults for the rest: currency
// USD and a security type other than FUT.
TwsContract aapl() {
    TwsContract c;
    c.con_id = 265598;
    c.symbol = "AAPL";
    return c;
}

// The status is left at its default, which the book counts as working, so an order put straight
// into `open_orders` can be filled or cancelled. Client id 7 matters when a second client reuses
// an order id.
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
        double held, avg_cost;  // the position before (0: none)
        const char* action;
        double quantity, price;
        double position, new_avg_cost, realized, cash;  // after; cash starts at 10000
    };
    // Cash moves by quantity times price, P&L by the closed part only. Adding: (100 x 150 + 100 x
    // 160) / 200 = 155, and 10000 - 16000 = -6000. Flipping: selling 150 against 100 held closes
    // 100 for 100 x 10 = 1000, leaves 50 short at the fill price 160, and brings 150 x 160 =
    // 24000. Covering 30 of a short at 140 gains 30 x 10 = 300 and costs 4200.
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
        // With nothing held the list stays empty, so the fill has to create the position itself.
        if (k.held != 0) s.positions = {{kAccount, aapl(), k.held, k.avg_cost}};
        s.open_orders = {order_of(1, k.action, k.quantity)};
        // Both cash rows start equal, so one expected figure serves for both after the fill.
        s.account_summary = {{kAccount, "AvailableFunds", "10000", "USD"},
                             {kAccount, "TotalCashValue", "10000", "USD"}};
        // An entry without figures: it lets the checks below tell "nothing realized yet" (still
        // empty) from a realized zero.
        s.pnl[kAccount] = TwsPnl{};
        TwsBook book(s);

        const auto fill = book.fill(1, k.quantity, k.price);
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->position.position, k.position);
        EXPECT_DOUBLE_EQ(fill->position.avg_cost, k.new_avg_cost);
        EXPECT_DOUBLE_EQ(fill->realized, k.realized);
        EXPECT_EQ(fill->order.status, "Filled");
        const auto& after = book.scenario();
        // A position closed completely stays listed with quantity 0, so the count is 1 in the
        // closing case too.
        ASSERT_EQ(after.positions.size(), 1u);
        EXPECT_EQ(after.positions[0].position, k.position);
        // The ledger holds text; parsing it back keeps the check independent of the number of
        // decimals written.
        for (const auto& row : after.account_summary) EXPECT_EQ(std::stod(row.value), k.cash) << row.tag;
        // P&L values without a figure start at zero once something is realized.
        EXPECT_EQ(after.pnl.at(kAccount).realized, k.realized != 0 ? std::optional(k.realized) : std::nullopt);
        // Daily P&L moves together with realized P&L, and both stay empty when the fill closes
        // nothing.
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
    EXPECT_EQ(first->order.status, "Submitted");
    EXPECT_EQ(second->order.filled, 60);
    EXPECT_EQ(second->order.remaining, 40);
    // Weighted by quantity: (40 x 100 + 20 x 103) / 60 = 6060 / 60 = 101.
    EXPECT_DOUBLE_EQ(second->order.avg_fill_price, 101);
    EXPECT_EQ(second->order.last_fill_price, 103);
    EXPECT_NE(first->exec_id, second->exec_id);
    EXPECT_EQ(first->commission, 1);  // the minimum
    // A position opened by a fill is listed at the contract's primary exchange.
    EXPECT_EQ(book.scenario().positions.at(0).contract.exchange, "NASDAQ");
    // An unknown order id yields no fill instead of creating something.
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
    // Without a contract id, and with the symbol in lower case, the order can only be matched to
    // the details by a symbol search that ignores case.
    lmt.contract.con_id = 0;
    lmt.contract.symbol = "aapl";
    auto placed = book.place(lmt);
    EXPECT_EQ(placed.outcome, TwsPlacement::Outcome::Accepted);
    EXPECT_EQ(placed.order.contract.con_id, 265598);
    EXPECT_EQ(placed.order.contract.primary_exchange, "NASDAQ");
    EXPECT_EQ(placed.order.status, "Submitted");
    EXPECT_FALSE(placed.fill_at);  // only market orders fill at once
    // The counter starts at 10, and placing id 20 pushes it past that id to 21.
    EXPECT_EQ(book.next_order_id(), 21);
    const auto perm_id = placed.order.perm_id;
    // Part of the order is filled first, so that the modification has something to preserve.
    ASSERT_TRUE(book.fill(20, 2, 150));

    // The same id from the same client while it works: a modification keeping what was filled.
    lmt.total_quantity = 8;
    placed = book.place(lmt);
    EXPECT_EQ(placed.outcome, TwsPlacement::Outcome::Accepted);
    EXPECT_EQ(book.order(20)->total_quantity, 8);
    EXPECT_EQ(book.order(20)->perm_id, perm_id);
    EXPECT_EQ(book.order(20)->filled, 2);
    // A modification replaces the entry; a second one with id 20 would make the lookup by id
    // ambiguous.
    EXPECT_EQ(book.scenario().open_orders.size(), 1u);

    // Order 20 belongs to client 7, so the same id from client 8 counts as a duplicate and not as
    // a modification.
    auto other_client = lmt;
    other_client.client_id = 8;
    EXPECT_EQ(book.place(other_client).outcome, TwsPlacement::Outcome::Duplicate);

    EXPECT_EQ(book.place(order_of(21, "BUY", 3, "MKT")).fill_at, 190);
    auto unpriced = order_of(22, "BUY", 3, "MKT");
    // Only the symbol changes and the contract id stays AAPL's. The expected 100 in place of 190
    // shows that the price goes by the order's symbol, with 100 used where `fill_prices` has no
    // entry.
    unpriced.contract.symbol = "MSFT";
    EXPECT_EQ(book.place(unpriced).fill_at, 100);

    book.change([](TwsScenario& b) { b.reject_symbols = {{"AAPL", "restricted"}}; });
    placed = book.place(order_of(23, "BUY", 1));
    EXPECT_EQ(placed.outcome, TwsPlacement::Outcome::Rejected);
    EXPECT_EQ(placed.reason, "restricted");
    // A refused order leaves no trace in the book.
    EXPECT_FALSE(book.order(23));
}

TEST(TwsBook, CancelOnlyWorkingOrders) {
    TwsScenario s;
    s.open_orders = {order_of(1, "BUY", 5), order_of(2, "BUY", 5)};
    s.open_orders[1].status = "Filled";
    TwsBook book(s);
    EXPECT_EQ(book.working_orders().size(), 1u);

    auto cancelled = book.cancel(1);
    EXPECT_EQ(cancelled.outcome, TwsCancellation::Outcome::Cancelled);
    EXPECT_EQ(cancelled.order.status, "Cancelled");
    EXPECT_EQ(book.order(1)->status, "Cancelled");
    EXPECT_TRUE(book.working_orders().empty());

    // Order 1 was cancelled just above and order 2 was filled from the start; both are finished
    // and refuse a cancel.
    for (int64_t id : {1, 2}) {
        auto refused = book.cancel(id);
        EXPECT_EQ(refused.outcome, TwsCancellation::Outcome::NotCancellable) << id;
        // The refusal carries the stored order with a permanent id, although `order_of` sets none;
        // the server quotes that id in one of its refusal texts.
        EXPECT_NE(refused.order.perm_id, 0) << id;
    }
    EXPECT_EQ(book.order(2)->status, "Filled");
    EXPECT_EQ(book.cancel(3).outcome, TwsCancellation::Outcome::NotFound);
}

TEST(TwsBook, Lookups) {
    TwsScenario s;
    s.account_summary = {{kAccount, "NetLiquidation", "1", "USD"},
                         {kAccount, "CashBalance", "2", "EUR"},
                         {kAccount, "AvailableFunds", "3", "USD"}};
    for (int i = 0; i < 20; ++i) {
        TwsSymbolSample sample;
        sample.contract.symbol = "A" + std::to_string(i);
        s.symbol_samples.push_back(sample);
    }
    TwsSymbolSample apple;
    apple.contract.symbol = "XYZ";
    apple.description = "Apple Inc";
    // It goes in front of the A0 to A19 samples, so that it falls within the 16 results even
    // though 21 samples match "a".
    s.symbol_samples.insert(s.symbol_samples.begin(), apple);
    TwsContractDetails stock, future;
    stock.contract = aapl();
    future.contract = aapl();
    future.contract.con_id = 1;
    future.contract.sec_type = "FUT";
    s.contract_details = {stock, future};
    TwsBook book(s);

    EXPECT_EQ(book.summary_rows({"AvailableFunds", "NetLiquidation"}).size(), 2u);
    // This one tag stands for the whole ledger: the three rows come back whatever their tag or
    // currency.
    EXPECT_EQ(book.summary_rows({"$LEDGER:ALL"}).size(), 3u);
    EXPECT_EQ(book.matching_symbols("a").size(), 16u);                     // TWS sends at most 16
    EXPECT_EQ(book.matching_symbols("a").front().contract.symbol, "XYZ");  // by its description
    EXPECT_EQ(book.matching_symbols("xy").size(), 1u);
    // Contract id 0 means a search by the other values, and an empty type or currency matches
    // anything, so both the stock and the future are found.
    EXPECT_EQ(book.contract_details(0, "aapl", "", "").size(), 2u);
    EXPECT_EQ(book.contract_details(0, "AAPL", "FUT", "USD").size(), 1u);
    EXPECT_EQ(book.contract_details(0, "AAPL", "", "EUR").size(), 0u);
    // Symbol and type contradict contract 1 on purpose; once an id is given they are not looked
    // at.
    EXPECT_EQ(book.contract_details(1, "MSFT", "STK", "").at(0).contract.sec_type, "FUT");  // the id decides

    // Broken reqPositions answers repeat the positions, or a made-up one of the first account.
    EXPECT_EQ(book.positions_or_sample().at(0).account, kAccount);
    EXPECT_EQ(book.positions_or_sample().size(), 1u);
}

}  // namespace
}  // namespace quillon::sim::tws
