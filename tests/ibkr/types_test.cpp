// TWS records to shared records: order conversion with and without a status, the status, type,
// side and time-in-force words, summary metrics, the P&L overlay and the security type words.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ibkr/types.h"

namespace quillon::ibkr {
namespace {

// Baseline order that the conversion tests start from; only the action, type and time in force
// vary. The order id is stored twice, in the record and in its nested order, so a test that
// changes one must change the other. The limit price is set whatever the type, so a market order
// built here carries 187.5 until a test overrides it.
tws::OpenOrder open_order(std::string action = "BUY", std::string type = "LMT", std::string tif = "DAY") {
    tws::OpenOrder o;
    o.order_id = 42;
    o.contract.symbol = "AAPL";
    o.contract.sec_type = "STK";
    o.order.order_id = 42;
    o.order.action = std::move(action);
    o.order.total_quantity = 100;
    o.order.order_type = std::move(type);
    o.order.lmt_price = 187.5;
    o.order.tif = std::move(tif);
    o.order.account = "DU1234567";
    o.state.status = "PreSubmitted";
    return o;
}

// The three figures are all doubles in the order filled, remaining, average price, so swapped
// arguments would still compile. The id matches the one in open_order(), and callers keep filled
// plus remaining at its quantity of 100, as in 40 and 60.
tws::OrderStatus status(std::string word, double filled, double remaining, double avg) {
    tws::OrderStatus s;
    s.order_id = 42;
    s.status = std::move(word);
    s.filled = filled;
    s.remaining = remaining;
    s.avg_fill_price = avg;
    return s;
}

// Compares whole records, so the fill figures left unset in the expected order must be unset in
// the result as well. The status comes from the order state here: "PreSubmitted" becomes
// "PENDING".
TEST(OrderFromIbkr, WithoutStatusUsesOrderStateAndHasNoFillFigures) {
    Order expected;
    expected.account = "DU1234567";
    expected.orderId = "42";
    expected.type = "LIMIT";
    expected.instrument = "AAPL";
    expected.status = "PENDING";
    expected.finalStatus = false;
    expected.side = "BUY";
    expected.tif = "DAY";
    expected.orderChainId = "42";
    expected.quantity = 100;
    expected.limitPrice = 187.5;
    expected.timeInForce = "DAY";
    expected.clientId = 0;  // the API client that placed it, as openOrder says
    EXPECT_EQ(order_from_ibkr(open_order()), expected);
}

TEST(OrderFromIbkr, StatusRecordDecidesStatusAndSuppliesFillFigures) {
    // "Submitted" differs on purpose from the "PreSubmitted" in the order state: WORKING can only
    // come from the status record, since the state alone would give PENDING.
    const auto working = status("Submitted", 0, 100, 0);
    const Order o = order_from_ibkr(open_order(), &working);
    EXPECT_EQ(o.status, "WORKING");
    EXPECT_EQ(o.filledQuantity, 0.0) << "a zero fill is still reported";
    EXPECT_EQ(o.remainingQuantity, 100.0);
    EXPECT_FALSE(o.averagePrice) << "an average price of 0 means no fill yet";

    // The average of 187.25 differs from the limit of 187.5, so a conversion that copied the limit
    // price would be caught.
    const auto partly = status("Submitted", 40, 60, 187.25);
    EXPECT_EQ(order_from_ibkr(open_order(), &partly).averagePrice, 187.25);

    // A status word outside the table still wins over the order state.
    const auto pending_cancel = status("PendingCancel", 0, 100, 0);
    EXPECT_EQ(order_from_ibkr(open_order(), &pending_cancel).status, "PENDINGCANCEL");
}

// The order id wins when it is not zero, then the permanent id, and "0" is left when both are
// zero. The chain id must follow the same choice.
TEST(OrderFromIbkr, OrderEnteredByHandIsNamedByItsPermanentId) {
    struct Case {
        int32_t order_id;
        int64_t perm_id;
        const char* id_text;
    };
    const Case cases[] = {
        {0, 1880001234, "1880001234"},  // entered by hand in TWS: order id 0
        {0, 0, "0"},                    // nothing better known
        {42, 1880001234, "42"},         // an API order keeps its order id
    };
    for (const Case& c : cases) {
        tws::OpenOrder o = open_order();
        // Both copies of the id change together, so the case holds whichever one the conversion
        // reads.
        o.order_id = o.order.order_id = c.order_id;
        o.order.perm_id = c.perm_id;
        const Order converted = order_from_ibkr(o);
        EXPECT_EQ(converted.orderId, c.id_text) << c.order_id << "/" << c.perm_id;
        EXPECT_EQ(converted.orderChainId, c.id_text) << c.order_id << "/" << c.perm_id;
    }
}

// Each row varies three independent mappings at once, and they treat unknown words differently. An
// unlisted type such as TRAIL or MOC passes through unchanged, while an unlisted time in force
// such as FOK or OPG falls back to DAY. The resulting word must appear in both tif and
// timeInForce.
TEST(OrderFromIbkr, SideTypeAndTimeInForceWords) {
    struct Case {
        const char* action;
        const char* type;
        const char* tif;
        const char* side;
        const char* type_word;
        const char* tif_word;
    };
    const Case cases[] = {
        {"BUY", "MKT", "GTC", "BUY", "MARKET", "GTC"},        {"SELL", "LMT", "IOC", "SELL", "LIMIT", "IOC"},
        {"SSHORT", "STP", "GTD", "SELL", "STOP", "GTD"},      {"SLONG", "STP LMT", "FOK", "SELL", "STOP_LIMIT", "DAY"},
        {"SELL", "stp lmt", "OPG", "SELL", "stp lmt", "DAY"},  // lower case does not match
        {"buy", "TRAIL", "DTC", "SELL", "TRAIL", "DAY"},       // only BUY exactly buys
        {"BUY", "MOC", "AUC", "BUY", "MOC", "DAY"},           {"BUY", "LMT", "DAY", "BUY", "LIMIT", "DAY"},
    };
    for (const Case& c : cases) {
        const Order o = order_from_ibkr(open_order(c.action, c.type, c.tif));
        EXPECT_EQ(o.side, c.side) << c.action;
        EXPECT_EQ(o.type, c.type_word) << c.type;
        EXPECT_EQ(o.tif, c.tif_word) << c.tif;
        EXPECT_EQ(o.timeInForce, c.tif_word) << c.tif;
    }
}

// Absent and zero are distinct for the limit price: a reset value stays absent, but 0.0 is copied
// as a real figure. The average fill price differs, since there 0 is turned into absent.
TEST(OrderFromIbkr, LimitPriceCopiedWhenPresentWhateverTheType) {
    auto no_limit = open_order("BUY", "LMT");
    no_limit.order.lmt_price.reset();
    EXPECT_FALSE(order_from_ibkr(no_limit).limitPrice);

    auto market = open_order("BUY", "MKT");
    market.order.lmt_price = 0.0;  // TWS sends 0.0 for a market order's unused price
    EXPECT_EQ(order_from_ibkr(market).limitPrice, 0.0);
}

// Several TWS words share one result, so the mapping can't be reversed. Words outside the table
// are upper-cased, and the empty word stays empty. The sharp s grows into two letters, which an
// upper-casing that works byte by byte could not produce.
TEST(NormalizeOrderStatus, TableAndUpperCaseFallback) {
    const std::pair<const char*, const char*> cases[] = {
        {"ApiPending", "PENDING"},
        {"PendingSubmit", "PENDING"},
        {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},
        {"Filled", "FILLED"},
        {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"},
        {"Inactive", "REJECTED"},
        {"submitted", "SUBMITTED"},  // exact comparison only
        {"PendingCancel", "PENDINGCANCEL"},
        {"", ""},
        {"Straße", "STRASSE"},  // full Unicode mapping (to_upper_unicode, tested in tests/core)
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_order_status(in), out) << in;
}

TEST(SummaryMetrics, EachFieldPresentExactlyWhenItsTagIs) {
    AccountMetrics only_net;
    only_net.netLiquidation = 100000.0;
    EXPECT_EQ(metrics_from_summary({{"NetLiquidation", 100000.0}}), only_net);

    // Every tag has its own number, so a value that lands in the wrong field shows up at once:
    // UnrealizedPnL must put 2 in openPl and RealizedPnL must put 9 in dayClosedPl.
    const std::map<std::string, double> all = {
        {"AvailableFunds", 1}, {"UnrealizedPnL", 2},  {"EquityWithLoanValue", 3}, {"InitMarginReq", 4},
        {"MaintMarginReq", 5}, {"NetLiquidation", 6}, {"TotalCashValue", 7},      {"BuyingPower", 8},
        {"RealizedPnL", 9},    {"SettledCash", 10},   {"Leverage", 11},
    };
    const AccountMetrics m = metrics_from_summary(all);
    EXPECT_EQ(m.availableFunds, 1.0);
    EXPECT_EQ(m.openPl, 2.0);
    EXPECT_EQ(m.equity, 3.0);
    EXPECT_EQ(m.initialMargin, 4.0);
    EXPECT_EQ(m.maintenanceMargin, 5.0);
    EXPECT_EQ(m.netLiquidation, 6.0);
    EXPECT_EQ(m.cashWithoutLoan, 7.0);
    EXPECT_EQ(m.stockBuyingPower, 8.0);
    EXPECT_EQ(m.dayClosedPl, 9.0);
    EXPECT_FALSE(m.settledFunds) << "SettledCash feeds nothing";
    EXPECT_FALSE(m.dayNetPl);
    EXPECT_FALSE(m.dayOpenPl);
}

// The summary starts with values unlike those of the P&L record, so replaced fields are visible:
// openPl goes from 12 to 250 and dayClosedPl from 3 to 40. settledFunds and dayOpenPl are neither
// replaced nor kept; the overlay clears them.
TEST(PnlOverlay, ReplacesThePnlFieldsAndKeepsTheRest) {
    AccountMetrics summary;
    summary.netLiquidation = 100000.0;
    summary.equity = 99000.0;
    summary.openPl = 12.0;
    summary.dayClosedPl = 3.0;
    summary.settledFunds = 1.0;
    summary.dayOpenPl = 2.0;

    tws::PnL full;
    full.daily_pnl = -5.5;
    full.unrealized_pnl = 250.0;
    full.realized_pnl = 40.0;
    // Starting from a copy of the summary makes the comparison also check that net liquidation and
    // equity come through untouched.
    AccountMetrics expected = summary;
    expected.openPl = 250.0;
    expected.dayClosedPl = 40.0;
    expected.dayNetPl = -5.5;
    expected.settledFunds.reset();
    expected.dayOpenPl.reset();
    EXPECT_EQ(apply_pnl_overlay(summary, full), expected);

    // Without unrealized and realized values: the summary's openPl is discarded, dayClosedPl is 0.
    tws::PnL daily_only;
    daily_only.daily_pnl = 7.0;
    // The summary still holds 12 and 3 here, so this shows that neither old figure survives when
    // the P&L record lacks its own.
    const AccountMetrics m = apply_pnl_overlay(summary, daily_only);
    EXPECT_FALSE(m.openPl);
    EXPECT_EQ(m.dayClosedPl, 0.0);
    EXPECT_EQ(m.dayNetPl, 7.0);
    EXPECT_EQ(m.netLiquidation, 100000.0);

    // Over all-absent metrics (no summary) only the P&L figures appear.
    AccountMetrics only_pnl;
    only_pnl.openPl = 250.0;
    only_pnl.dayClosedPl = 40.0;
    only_pnl.dayNetPl = -5.5;
    EXPECT_EQ(apply_pnl_overlay(AccountMetrics{}, full), only_pnl);
}

// Codes match exactly, so "stk" and the empty code both take the Other form. Inside its quotes, a
// quote or backslash gains a leading backslash: the five characters A"B\C become the seven
// characters A\"B\\C.
TEST(SecurityTypeWord, KnownCodesAndEscapedOther) {
    const std::pair<const char*, const char*> cases[] = {
        {"STK", "Stock"},
        {"OPT", "Option"},
        {"FUT", "Future"},
        {"IND", "Index"},
        {"FOP", "FuturesOption"},
        {"CASH", "ForexPair"},
        {"BAG", "Spread"},
        {"WAR", "Warrant"},
        {"BOND", "Bond"},
        {"CMDTY", "Commodity"},
        {"NEWS", "News"},
        {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},
        {"CFD", "CFD"},
        {"stk", "Other(\"stk\")"},
        {"", "Other(\"\")"},
        {"IOPT", "Other(\"IOPT\")"},
        {"A\"B\\C", "Other(\"A\\\"B\\\\C\")"},
    };
    for (const auto& [code, word] : cases) EXPECT_EQ(security_type_word(code), word) << code;
}

}  // namespace
}  // namespace quillon::ibkr
