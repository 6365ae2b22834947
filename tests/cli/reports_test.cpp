// The four report texts: exact output for absent fields, long values and no current account.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "reports.h"

namespace quillon::cli {
namespace {

// A default AppState has neither account nor metrics, so both blocks drop out whole and only the
// title and the two counts remain. The counts are printed even at zero.
TEST(StatusReport, WithoutAccountOrMetrics) {
    AppState s;
    EXPECT_EQ(status_report(s), "=== Account Status ===\n\nPositions: 0\nOrders:    0\n");
}

// Two passes over one state: first with five metrics set, then with Equity alone. A metric without
// a value loses its whole line instead of showing as zero, and the same goes for the currency.
TEST(StatusReport, FullAndPartialMetrics) {
    AppState s;
    Account a;
    a.id = "ACC-1";
    a.paperMoney = true;
    a.currency = "USD";
    s.current_account = a;
    AccountMetrics m;
    m.equity = 12345.678;
    // Cents are always printed, so -5 becomes -5.00, while 0.004 below rounds to 0.00.
    m.cashWithoutLoan = -5;
    // Labels fill 17 cells and figures are right-aligned in 12. This one needs 15 characters, so
    // it runs past the column's right edge and must not be cut short.
    m.availableFunds = 123456789012.5;
    m.openPl = 0.004;
    m.initialMargin = 1;
    s.metrics = m;
    // Default-constructed orders are enough here, as the status text shows only how many there
    // are.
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
    // With no paperMoney value the type reads Live, the same as for an explicit false.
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

// The name shown is the symbol, else the code in the position key, else a question mark. Missing
// figures print as zeros, unlike the status report, which leaves the line out.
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
    // The 18-character symbol sets the first column for the header and all rows. Its quantity,
    // 123456789.0, takes 11 characters in an 8-cell column, so the figures after it shift right by
    // three.
    s.positions = {named, by_code, unknown, long_name};
    // The symbol column is as wide as its widest symbol; a figure wider than its column pushes on.
    EXPECT_EQ(positions_report(s),
              "Symbol                  Qty         Cost   Cost Basis\n"
              "------------------------------------------------------\n"
              "AAPL                  -10.0      1500.26       150.00\n"
              "CODE-42                 0.0         0.00         0.00\n"
              "?                       0.0         0.00         0.00\n"
              "VERYLONGSYMBOLNAME 123456789.0         0.00         0.00\n");
}

// Covers absent legs, two legs and a present but empty list. The last must fall back to the order
// just as absent legs do, since an empty vector has no front element to read.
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
    // 410.125 is exact in binary, so two decimals is a true tie; it goes to the even digit and
    // prints 410.12, not 410.13.
    with_leg.legs->front().price = 410.125;
    Order empty_legs;
    empty_legs.legs = std::vector<OrderLeg>{};
    empty_legs.type = "STOP_LIMIT_LONGER";
    s.orders = {no_legs, with_leg, empty_legs};
    // A text column (here the type) is as wide as its widest entry.
    EXPECT_EQ(orders_report(s),
              "Id Symbol       Side              Type      Qty      Price     Status\n"
              "----------------------------------------------------------------------\n"
              "?  ?               ?                 ?    100.0       5.00          ?\n"
              "?  MSFT         SELL             LIMIT     25.0     410.12    WORKING\n"
              "?  ?               ? STOP_LIMIT_LONGER      0.0       0.00          ?\n");
}

TEST(Reports, NonFiniteFiguresAndWideCharactersKeepTheColumns) {
    AppState s;
    Position p;
    p.symbol = "日本株";  // three characters, six terminal cells: padded to ten cells
    p.quantity = std::numeric_limits<double>::quiet_NaN();
    p.cost = std::numeric_limits<double>::infinity();
    p.costBasis = -std::numeric_limits<double>::infinity();
    s.positions = {p};
    EXPECT_EQ(positions_report(s),
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "日本株" +
                  std::string(4 + 1 + 5, ' ') + "NaN" + std::string(1 + 9, ' ') + "inf" + std::string(1 + 8, ' ') +
                  "-inf\n");
    AccountMetrics m;
    // A NaN is still a value, so the Equity line stays. In the expected text 10 spaces fill the
    // label to 17 cells and 9 more right-align NaN in 12.
    m.equity = std::numeric_limits<double>::quiet_NaN();
    s.metrics = m;
    s.positions.clear();
    EXPECT_EQ(status_report(s), "=== Account Status ===\n\n--- Metrics ---\nEquity:" + std::string(10 + 9, ' ') +
                                    "NaN\n\nPositions: 0\nOrders:    0\n");
}

// The lines of a report: split at its newlines (the report's own: a broker's are escaped).
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last newline is dropped: "a\nb\n" gives a and b, and a last line without its
    // newline would be missing from the count.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(Reports, BrokerTextIsShownEscapedOnItsRowAndColumnsAlignByCells) {
    AppState s;
    Account a;
    a.id = "ACC\x1b]0;owned\x07";
    a.accountCode = "CODE\nForged: line";
    a.paperMoney = true;
    // The literal is split because D is a hex digit: written in one piece, the escape before it
    // would swallow the D. The three bytes are U+202E, which reverses the direction of the text
    // after it.
    a.currency =
        "US\xe2\x80\xae"
        "D";
    a.tradeAssetTypes = std::vector<std::string>{"EQ\x9bUITY"};
    s.accounts = {a};
    s.current_account = a;
    Position hostile, wide, plain;
    hostile.symbol = "EV\x1b[2J\nIL";
    hostile.quantity = 1;
    wide.symbol = "日本株式会社";  // 12 cells
    wide.quantity = 2;
    plain.symbol = "AAPL";
    plain.quantity = 3;
    s.positions = {hostile, wide, plain};
    Order o1, o2;
    o1.orderId = "7\r\n8";
    o1.instrument = "日本株式会社";
    o1.status = "WORK\xe2\x81\xa6ING";
    o2.orderId = "9";
    o2.instrument = "AAPL";
    // The cap keeps one overlong name from stretching the type column, and with it every row, to
    // 300 cells.
    o2.type = std::string(300, 'L');  // a name is capped
    s.orders = {o1, o2};

    EXPECT_TRUE(
        status_report(s).starts_with("=== Account Status ===\n"
                                     "Account:  ACC\\x1b]0;owned\\x07 (CODE\\nForged: line)\n"
                                     "Type:     Paper\n"
                                     "Currency: US\\u202eD\n"))
        << status_report(s);
    EXPECT_EQ(accounts_report(s),
              "=== Accounts ===\n  ACC\\x1b]0;owned\\x07 (CODE\\nForged: line) - Paper EQ\\x9bUITY *\n");

    const auto positions = lines_of(positions_report(s));
    // A raw newline let through from a symbol would add a line here. The check is an ASSERT
    // because the rows are indexed below.
    ASSERT_EQ(positions.size(), 2u + 3u) << positions_report(s);  // header, rule, one row per position
    // Widths are taken after escaping: this symbol grows to 13 cells, the widest of the three, and
    // so sets the column for the other two.
    EXPECT_EQ(positions[2], "EV\\x1b[2J\\nIL      1.0         0.00         0.00");
    EXPECT_EQ(positions[3], "日本株式会社       2.0         0.00         0.00");  // 12 cells padded to 15
    // Every row as wide as the header (the rule under it runs one past it).
    for (const auto& line : positions) {
        if (line[0] == '-') continue;
        // Cells are compared, not bytes: each of these CJK characters is three bytes in UTF-8 but
        // two cells wide, so equal byte lengths would mean misaligned rows.
        EXPECT_EQ(display_width(line), display_width(positions[0])) << line;
    }

    const auto orders = lines_of(orders_report(s));
    ASSERT_EQ(orders.size(), 2u + 2u) << orders_report(s);
    EXPECT_TRUE(orders[2].starts_with("7\\r\\n8 日本株式会社")) << orders[2];
    EXPECT_NE(orders[2].find("WORK\\u2066ING"), std::string::npos) << orders[2];
    // A capped name ends in an ellipsis (U+2026), which takes the last of the kShownNameCells
    // cells.
    EXPECT_NE(orders[3].find(std::string(kShownNameCells - 1, 'L') + "\xe2\x80\xa6"), std::string::npos);
    for (const auto& line : orders) {
        if (line[0] == '-') continue;
        EXPECT_EQ(display_width(line), display_width(orders[0])) << line;
    }
    // A sweep over all four reports for control bytes in any field. The cast matters where char is
    // signed: UTF-8 bytes from 0x80 up would be negative and fail the comparison.
    for (const std::string& report : {status_report(s), accounts_report(s), positions_report(s), orders_report(s)})
        for (const char c : report)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << ::testing::PrintToString(report);
}

// With no asset types the space after Live remains, so marking B as current leaves two spaces
// before the star. Without a current account no row is marked.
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
