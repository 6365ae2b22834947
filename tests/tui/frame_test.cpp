// The frame the view model draws: column dropping and whole figures at any width, the share of
// rows each table gets, sorting and scrolling, the header's figures and a stale picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "frame.h"
#include "shown_text.h"
#include "tui/support/view_harness.h"

namespace quillon::tui {
namespace {

using ::testing::ElementsAre;
using testing::Harness;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::sample_state;

TEST(Columns, NarrowScreensDropColumnsInOrder) {
    const std::vector<Column> columns{
        {"Symbol", 10, 0}, {"Side", 5, 3}, {"Qty", 10, 0}, {"Avg", 11, 2}, {"Last", 11, 1}};
    EXPECT_THAT(fit_columns(columns, 80), ElementsAre(0, 1, 2, 3, 4));
    EXPECT_THAT(fit_columns(columns, 51), ElementsAre(0, 1, 2, 3, 4));
    EXPECT_THAT(fit_columns(columns, 50), ElementsAre(0, 2, 3, 4));
    EXPECT_THAT(fit_columns(columns, 40), ElementsAre(0, 2, 4));
    EXPECT_THAT(fit_columns(columns, 25), ElementsAre(0, 2));
    EXPECT_THAT(fit_columns(columns, 5), ElementsAre(0, 2));  // never below the essentials

    // Every row of a frame is exactly the width, whatever the width.
    Harness h(sample_state());
    for (int width : {20, 40, 60, 120}) {
        const Frame f = h.view.frame(width, 24);
        ASSERT_EQ(f.size(), 24u);
        for (const auto& line : f) EXPECT_EQ(line.text().size(), static_cast<std::size_t>(width)) << line.text();
    }
    const Frame narrow = h.view.frame(40, 24);
    std::string all;
    for (const auto& line : narrow) all += line.text() + "\n";
    EXPECT_THAT(all, HasSubstr("AAPL"));
    EXPECT_THAT(all, HasSubstr("100"));
}

// The words of the frame's row that starts with `symbol` after the table's margin.
std::vector<std::string> row_words(const Frame& frame, const std::string& symbol) {
    for (const auto& line : frame) {
        std::istringstream in(line.text());
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (!words.empty() && words[0] == symbol) return words;
    }
    return {};
}

TEST(Columns, AFigureIsShownWholeOrNotAtAll) {
    AppState state = sample_state();
    state.positions[0].quantity = 1234567890123.0;  // wider than the quantity column's 10
    state.positions[0].cost = 228'189'000'000'000.0;
    Harness h(state);
    const auto whole = row_words(h.view.frame(160, 24), "AAPL");
    ASSERT_THAT(whole, ::testing::Contains("1234567890123"));
    for (int width : {8, 13, 16, 20, 27, 33, 41, 60, 80}) {
        const Frame f = h.view.frame(width, 24);
        for (const auto& line : f) EXPECT_EQ(line.text().size(), static_cast<std::size_t>(width));
        for (const auto& word : row_words(f, "AAPL"))
            EXPECT_THAT(whole, ::testing::Contains(word)) << "at width " << width;
    }
}

TEST(Columns, AFinishedOrderNeverReadsAsAWorkingOne) {
    AppState state = sample_state();
    Order done = state.orders[0];
    done.orderId = done.orderChainId = "9";
    done.status = "COMPLETED";
    done.finalStatus = true;
    state.orders.push_back(done);
    Harness h(state);
    // Every order row at every width shows its status; where even the symbol, side, quantity and
    // status do not fit, the table draws no rows at all and says what it needs.
    bool narrowed = false;
    for (int width = 20; width <= 120; ++width) {
        for (const auto& line : h.view.frame(width, 30)) {
            const std::string text = line.text();
            if (text.find("MSFT") == std::string::npos || text.find("BUY") == std::string::npos) continue;
            EXPECT_TRUE(text.find("WORKING") != std::string::npos || text.find("COMPLETED") != std::string::npos)
                << "at width " << width << ": " << text;
        }
        if (h.screen(width, 30).find("(too narrow: 36 columns needed)") != std::string::npos) narrowed = true;
    }
    EXPECT_TRUE(narrowed);
    // At 40 columns the price, type, id, filled quantity and time in force have given way first.
    EXPECT_THAT(row_words(h.view.frame(40, 30), "MSFT"), ElementsAre("MSFT", "BUY", "10", "WORKING"));
}

TEST(Frame, TheTablesShareTheRowsInTurn) {
    // Each table wants a title, a column header and its rows (one at least, for "(none)").
    const struct {
        std::array<std::size_t, 3> rows;
        int body;
        std::array<int, 3> share;
    } cases[] = {
        {{2, 1, 0}, 21, {4, 3, 3}},  // room for all: each gets what it wants
        {{0, 0, 0}, 9, {3, 3, 3}},
        {{20, 1, 3}, 12, {5, 3, 4}},  // short: one row each in turn, a table that has its rows drops out
        {{20, 20, 20}, 12, {4, 4, 4}},
        {{20, 20, 20}, 10, {4, 3, 3}},  // what is left after a round goes to the first tables
        {{20, 20, 20}, 2, {1, 1, 0}},
        {{20, 20, 20}, 0, {0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(share_rows(c.rows, c.body), c.share)
            << c.rows[0] << "," << c.rows[1] << "," << c.rows[2] << " in " << c.body;
}

TEST(Frame, RowsAreSortedAndLongListsScroll) {
    AppState state = sample_state();
    std::swap(state.positions[0], state.positions[1]);  // EURUSD, AAPL as the broker sent them
    Order done = state.orders[0];
    done.orderId = done.orderChainId = "9";
    done.status = "COMPLETED";
    done.finalStatus = true;
    Order later = state.orders[0];
    later.orderId = later.orderChainId = "100";
    Order earlier = state.orders[0];
    earlier.orderId = earlier.orderChainId = "12";
    earlier.instrument = "AAPL";
    state.orders = {done, later, earlier, state.orders[0]};
    Harness h(state);
    EXPECT_EQ(h.view.selected_symbol(), "AAPL");
    // Working orders by symbol and id, the finished one last.
    std::string all;
    for (const auto& line : h.view.frame(120, 30)) all += line.text() + "\n";
    const auto at = [&](const char* text) { return all.find(text); };
    EXPECT_LT(at("12       AAPL"), at("11       MSFT"));
    EXPECT_LT(at("11       MSFT"), at("100      MSFT"));
    EXPECT_LT(at("100      MSFT"), at("9        MSFT"));

    // A pick list taller than the screen keeps its selected row in view.
    std::vector<Account> accounts;
    for (int i = 0; i < 30; ++i)
        accounts.push_back(Account{fmt::format("ACC-{:02}", i), std::nullopt, std::nullopt, std::nullopt, "USD", true});
    h.apply(BrokerEvent::Accounts{accounts, accounts[0]});
    h.press(Key{'a'});
    for (int i = 0; i < 25; ++i) h.press(Key{'j'});
    all.clear();
    for (const auto& line : h.view.frame(80, 12)) all += line.text() + "\n";
    EXPECT_THAT(all, HasSubstr("ACC-25"));
    EXPECT_THAT(all, HasSubstr("of 30]"));
    EXPECT_THAT(all, Not(HasSubstr("ACC-00           PAPER")));  // scrolled out of the list
    EXPECT_EQ(h.press(Key{Key::kEnter})->as<Intention::SwitchAccount>().account, "ACC-25");
}

TEST(Frame, TwsStopOrdersShowNoPriceAndNoQuotesAreExplained) {
    AppState state = sample_state();
    state.quotes.clear();
    Order stop = state.orders[0];
    stop.orderId = stop.orderChainId = "43";
    stop.type = "STOP";
    stop.limitPrice = 0;  // TWS's "none" for an order without a limit
    state.orders.push_back(stop);
    Harness h(state, "ibkr");
    std::string all;
    for (const auto& line : h.view.frame(120, 24)) all += line.text() + "\n";
    EXPECT_THAT(row_words(h.view.frame(120, 24), "43"), ElementsAre("43", "MSFT", "BUY", "STOP", "10", "WORKING"));
    EXPECT_THAT(all, HasSubstr("no quotes: the TWS connection subscribes no market data"));
    h.press("Shift+!");
    EXPECT_EQ(h.view.log_line(), "No ask for AAPL (the TWS connection gives no quotes): nothing was sent");
    EXPECT_TRUE(h.handle.calls.empty());
}

TEST(Frame, OrdersOfOtherAccountsAreLeftOutAndSayNothing) {
    AppState state = sample_state();
    state.orders[0].account = "ACC-1";
    Order other = state.orders[0];
    other.orderId = other.orderChainId = "50";
    other.account = "ACC-LIVE";
    other.instrument = "NVDA";
    state.orders.push_back(other);
    Harness h(state, "ibkr");
    std::string all;
    for (const auto& line : h.view.frame(120, 24)) all += line.text() + "\n";
    EXPECT_THAT(all, HasSubstr("Orders (1)  1 of other accounts not shown"));
    EXPECT_THAT(all, Not(HasSubstr("NVDA")));
    std::vector<Order> orders = h.state.orders;
    orders[1].status = "FILLED";
    h.apply(BrokerEvent::Orders{"", orders});
    EXPECT_EQ(h.view.log_line(), "");
}

// The terminal cells before `word` in `line` (npos when it is not there).
std::size_t cells_before(const std::string& line, const std::string& word) {
    const auto at = line.find(word);
    return at == std::string::npos ? std::string::npos : display_width(line.substr(0, at));
}

TEST(Frame, BrokerTextIsShownEscapedAndWideOrLongSymbolsKeepTheColumns) {
    AppState state = sample_state();
    state.current_account->id = "ACC\x1b]0;owned\x07";
    state.positions[0].symbol = "EUR\rUSD";                              // a carriage return would move the row
    state.positions[1].symbol = "\xe6\x97\xa5\xe6\x9c\xac\xe6\xa0\xaa";  // 日本株: six cells
    Position long_one = state.positions[0];
    long_one.symbol = std::string(300, 'L');
    long_one.quantity = 7;
    state.positions.push_back(long_one);
    state.orders[0].account = state.current_account->id;
    state.orders[0].instrument =
        "MS\xe2\x80\xae"
        "TF";
    state.orders[0].status = "WORK\nING";
    Order long_order = state.orders[0];
    long_order.orderId = long_order.orderChainId = "12";
    long_order.instrument = std::string(300, 'O');
    state.orders.push_back(long_order);
    Harness h(state);
    h.view.log(
        "Refused: HTTP 400: \x1b[2J\x9b"
        "31m\xc2\x9b"
        "1m",
        true);
    h.press(Key{'l'});  // the log over the tables: its rows go through the same pieces

    for (int width : {30, 60, 120}) {
        SCOPED_TRACE("at width " + std::to_string(width));
        const Frame f = h.view.frame(width, 30);
        for (const auto& line : f) {
            EXPECT_EQ(display_width(line.text()), static_cast<std::size_t>(width)) << line.text();
            for (const auto& span : line.spans) EXPECT_FALSE(needs_escaping(span.text)) << span.text;
        }
    }
    h.press(Key{'l'});
    const Frame f = h.view.frame(120, 30);
    std::string all;
    for (const auto& line : f) all += line.text() + "\n";
    EXPECT_THAT(all, HasSubstr("ACC\\x1b]0;owned\\x07 PAPER"));
    EXPECT_THAT(all, HasSubstr("MS\\u202eTF"));
    EXPECT_THAT(all, HasSubstr("WORK\\nING"));
    // Every position row puts its side where the header has "Side", wide and long symbols alike,
    // and a name longer than a cell's cap ends in an ellipsis instead of blanking the table.
    const auto row = [&](const std::string& start) {
        for (const auto& line : f)
            if (line.text().starts_with(start)) return line.text();
        return std::string();
    };
    const std::size_t side = cells_before(row("Symbol"), "Side");
    EXPECT_EQ(cells_before(row("EUR\\rUSD"), "LONG"), side) << all;
    EXPECT_EQ(cells_before(row("\xe6\x97\xa5"), "SHORT"), side) << all;
    EXPECT_EQ(cells_before(row("LLLL"), "LONG"), side) << all;
    EXPECT_THAT(row("LLLL"), HasSubstr(std::string(23, 'L') + "\xe2\x80\xa6 LONG"));
    EXPECT_THAT(row("12 "), HasSubstr(std::string(23, 'O') + "\xe2\x80\xa6"));
    // A screen too narrow for every column still shows every row, the long symbols cut and the
    // columns a row cannot be read without kept.
    const std::string narrow = h.screen(48, 30);
    EXPECT_THAT(narrow, HasSubstr("LLLLLLLLLL"));
    EXPECT_THAT(narrow, HasSubstr("OOOOOOOOOO"));
}

TEST(Frame, ShowsAccountFiguresTablesAndStaleness) {
    AppState state = sample_state(false);
    AccountMetrics m;
    m.equity = 25000.5;
    m.availableFunds = 20000;
    m.openPl = -12.5;
    state.metrics = m;
    Harness h(state);
    const Frame f = h.view.frame(120, 24);
    EXPECT_EQ(f[0].spans[1], (Span{"LIVE", Style::Live}));
    EXPECT_THAT(f[0].text(), HasSubstr("ACC-LIVE LIVE USD  Equity 25000.50  Avail 20000.00  Open P&L -12.50"));
    std::string all;
    for (const auto& line : f) all += line.text() + "\n";
    EXPECT_THAT(all, HasSubstr("MSFT       BUY   LIMIT"));
    EXPECT_THAT(all, HasSubstr("410.50"));
    EXPECT_THAT(all, HasSubstr("EURUSD           1.085      1.0852"));
    EXPECT_THAT(f.back().text(), HasSubstr("CONNECTED"));

    // A quote move shows as the change from the first last price seen.
    h.apply(BrokerEvent::PriceUpdate{PriceQuote{"AAPL", std::nullopt, std::nullopt, 186.00, std::nullopt}});
    all.clear();
    for (const auto& line : h.view.frame(120, 24)) all += line.text() + "\n";
    EXPECT_THAT(all, HasSubstr("186.00     +0.55"));

    h.view.set_connected(false, "Connection lost: the broker closed the event stream");
    const Frame lost = h.view.frame(120, 24);
    EXPECT_THAT(lost[1].text(), HasSubstr("[stale]"));
    EXPECT_EQ(lost[22].text().substr(0, 60),
              local_clock_text(h.now_ms) + " Connection lost: the broker closed the event stream");
    EXPECT_THAT(lost.back().text(), HasSubstr("DISCONNECTED"));
    EXPECT_THAT(lost.back().text(), HasSubstr("r reconnect"));
}

}  // namespace
}  // namespace quillon::tui
