// The four report texts: exact output for absent fields, long values and no current account.
#include <gtest/gtest.h>

#include <limits>

#include "reports.h"

namespace quillon::cli {
namespace {

TEST(StatusReport, WithoutAccountOrMetrics) {
    AppState s;
    EXPECT_EQ(status_report(s), "=== Account Status ===\n\nPositions: 0\nOrders:    0\n");
}

TEST(StatusReport, FullAndPartialMetrics) {
    AppState s;
    Account a;
    a.id = "ACC-1";
    a.paperMoney = true;
    a.currency = "USD";
    s.current_account = a;
    AccountMetrics m;
    m.equity = 12345.678;
    m.cashWithoutLoan = -5;
    m.availableFunds = 123456789012.5;
    m.openPl = 0.004;
    m.initialMargin = 1;
    s.metrics = m;
    s.orders.resize(2);
    EXPECT_EQ(status_report(s),
              "=== Account Status ===\n"
              "Account:  ACC-1 (?)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n--- Metrics ---\n"
              "Equity:              12345.68\n"
              "Cash Balance:           -5.00\n"
              "Available Funds: 123456789012.50\n"
              "Open P&L:                0.00\n"
              "Initial Margin:          1.00\n"
              "\nPositions: 0\nOrders:    2\n");

    AccountMetrics only_equity;
    only_equity.equity = 1;
    s.metrics = only_equity;
    s.current_account->paperMoney.reset();
    s.current_account->accountCode = "Code";
    s.current_account->currency.reset();
    EXPECT_EQ(status_report(s),
              "=== Account Status ===\n"
              "Account:  ACC-1 (Code)\n"
              "Type:     Live\n"
              "\n--- Metrics ---\n"
              "Equity:                  1.00\n"
              "\nPositions: 0\nOrders:    2\n");
}

TEST(PositionsReport, SymbolFallbacksAndZeros) {
    AppState s;
    EXPECT_EQ(positions_report(s), "No open positions.\n");
    Position named;
    named.symbol = "AAPL";
    named.quantity = -10;
    named.cost = 1500.255;
    named.costBasis = 150.0;
    Position by_code;
    by_code.positionKey = PositionKey{"1", "CODE-42"};
    Position unknown;
    unknown.positionKey = PositionKey{"2", std::nullopt};
    Position long_name;
    long_name.symbol = "VERYLONGSYMBOLNAME";
    long_name.quantity = 123456789;
    s.positions = {named, by_code, unknown, long_name};
    EXPECT_EQ(positions_report(s),
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "AAPL          -10.0      1500.26       150.00\n"
              "CODE-42         0.0         0.00         0.00\n"
              "?               0.0         0.00         0.00\n"
              "VERYLONGSYMBOLNAME 123456789.0         0.00         0.00\n");
}

TEST(OrdersReport, QuantityAndPriceComeFromTheFirstLegElseTheOrder) {
    AppState s;
    EXPECT_EQ(orders_report(s), "No pending orders.\n");
    Order no_legs;
    no_legs.quantity = 100;
    no_legs.limitPrice = 5;
    Order with_leg;
    with_leg.instrument = "MSFT";
    with_leg.side = "SELL";
    with_leg.type = "LIMIT";
    with_leg.status = "WORKING";
    with_leg.legs = std::vector<OrderLeg>{OrderLeg{}, OrderLeg{}};
    with_leg.legs->front().quantity = 25;
    with_leg.legs->front().price = 410.125;
    Order empty_legs;
    empty_legs.legs = std::vector<OrderLeg>{};
    empty_legs.type = "STOP_LIMIT_LONGER";
    s.orders = {no_legs, with_leg, empty_legs};
    EXPECT_EQ(orders_report(s),
              "Id Symbol       Side     Type      Qty      Price     Status\n"
              "-------------------------------------------------------------\n"
              "?  ?               ?        ?    100.0       5.00          ?\n"
              "?  MSFT         SELL    LIMIT     25.0     410.12    WORKING\n"
              "?  ?               ? STOP_LIMIT_LONGER      0.0       0.00          ?\n");
}

TEST(Reports, NonFiniteFiguresAndWideCharactersKeepTheColumns) {
    AppState s;
    Position p;
    p.symbol = "日本株";  // three characters, six terminal cells
    p.quantity = std::numeric_limits<double>::quiet_NaN();
    p.cost = std::numeric_limits<double>::infinity();
    p.costBasis = -std::numeric_limits<double>::infinity();
    s.positions = {p};
    EXPECT_EQ(positions_report(s),
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "日本株" +
                  std::string(7 + 1 + 5, ' ') + "NaN" + std::string(1 + 9, ' ') + "inf" + std::string(1 + 8, ' ') +
                  "-inf\n");
    AccountMetrics m;
    m.equity = std::numeric_limits<double>::quiet_NaN();
    s.metrics = m;
    s.positions.clear();
    EXPECT_EQ(status_report(s), "=== Account Status ===\n\n--- Metrics ---\nEquity:" + std::string(10 + 9, ' ') +
                                    "NaN\n\nPositions: 0\nOrders:    0\n");
}

TEST(AccountsReport, MarksTheCurrentAccount) {
    AppState s;
    EXPECT_EQ(accounts_report(s), "=== Accounts ===\n");
    Account a;
    a.id = "A";
    a.accountCode = "CA";
    a.paperMoney = true;
    a.tradeAssetTypes = std::vector<std::string>{"EQUITY", "OPTION"};
    Account b;
    b.id = "B";
    b.paperMoney = false;
    s.accounts = {a, b};
    EXPECT_EQ(accounts_report(s), "=== Accounts ===\n  A (CA) - Paper EQUITY, OPTION\n  B (?) - Live \n");
    s.current_account = b;
    EXPECT_EQ(accounts_report(s), "=== Accounts ===\n  A (CA) - Paper EQUITY, OPTION\n  B (?) - Live  *\n");
}

}  // namespace
}  // namespace quillon::cli
