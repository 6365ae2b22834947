// The terminal front end's view model and executor, without a terminal: what each key and hotkey
// asks the broker for (through a BrokerHandle that records its calls), the live confirmation,
// close_half rounding, column dropping and the chord table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "intent_executor.h"
#include "key_chord.h"
#include "view_model.h"

namespace quillon::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records every call as one line; answers "ok" (or the error set in `refuse`).
class RecordingHandle : public BrokerHandle {
public:
    std::vector<std::string> calls;
    std::optional<Error> refuse;
    Instrument instrument;

    Result<std::string> answer() {
        if (refuse) return *refuse;
        return std::string("{\"orderId\":77}");
    }
    Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                    std::string_view order_type, std::optional<double> limit_price,
                                    std::string_view tif, std::optional<std::string_view>,
                                    std::optional<std::string_view>) override {
        calls.push_back(fmt::format("place {} {} {} {} {} {}", symbol, side, quantity, order_type,
                                    limit_price ? fmt::format("{:.4f}", *limit_price) : "-", tif));
        return answer();
    }
    Result<std::string> cancel_order(std::string_view account, std::string_view chain) override {
        calls.push_back(fmt::format("cancel {} {}", account, chain));
        return answer();
    }
    Result<std::string> close_position(std::string_view code, std::string_view symbol) override {
        calls.push_back(fmt::format("close {} {}", code, symbol));
        return answer();
    }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override {
        calls.push_back(fmt::format("search {}", text));
        SymbolSuggest s;
        s.name = "TSLA";
        s.description = "Tesla";
        return std::vector<SymbolSuggest>{s};
    }
    Result<Instrument> get_instrument_info(std::string_view symbol) override {
        calls.push_back(fmt::format("instrument {}", symbol));
        return instrument;
    }
    Result<void> switch_account(std::string_view id) override {
        calls.push_back(fmt::format("switch {}", id));
        return {};
    }
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override {
        calls.push_back(fmt::format("subscribe {}", fmt::join(symbols, ",")));
        return {};
    }
    std::string broker_name() const override { return "dxtrade"; }
    BrokerCapabilities capabilities() const override { return caps; }
    BrokerCapabilities caps;
};

AppState sample_state(bool paper = true) {
    AppState s;
    Account paper_account{"ACC-1", std::nullopt, std::nullopt, std::nullopt, "USD", true};
    Account live_account{"ACC-LIVE", std::nullopt, std::nullopt, std::nullopt, "USD", false};
    s.accounts = {paper_account, live_account};
    s.current_account = paper ? paper_account : live_account;
    Position aapl;
    aapl.symbol = "AAPL";
    aapl.quantity = 100;
    aapl.costBasis = 150.25;
    aapl.positionKey = PositionKey{"1234", "AAPL-CODE"};
    Position eur;
    eur.symbol = "EURUSD";
    eur.quantity = -10000;
    eur.positionKey = PositionKey{"2001", "EURUSD"};
    s.positions = {aapl, eur};
    Order msft;
    msft.orderId = "11";
    msft.orderChainId = "11";
    msft.type = "LIMIT";
    msft.status = "WORKING";
    msft.instrument = "MSFT";
    msft.quantity = 10;
    msft.limitPrice = 410.5;
    s.orders = {msft};
    s.quotes["AAPL"] = PriceQuote{"AAPL", 185.40, 185.50, 185.45, std::nullopt};
    s.quotes["EURUSD"] = PriceQuote{"EURUSD", 1.0850, 1.0852, std::nullopt, std::nullopt};
    s.status = "Connected";
    s.connected = true;
    return s;
}

struct Harness {
    RecordingHandle handle;
    ViewModel view;

    explicit Harness(const AppState& state, std::string broker = "dxtrade", bool allow_live = true)
        : view(ViewModel::Settings{std::move(broker), allow_live, read_hotkeys(default_hotkeys()).hotkeys}) {
        view.update(state, 1'700'000'000'000);
    }
    // Presses a key and runs what it asks for, follow-ups included.
    Intention press(Key key) {
        Intention i = view.on_key(key);
        const Intention first = i;
        while (!ends_here(i)) i = execute(i, handle, view);
        return first;
    }
    Intention press(std::string_view chord) { return press(*parse_chord(chord)); }
};

TEST(KeyChord, ParsesTheConfigurationTexts) {
    const struct {
        const char* text;
        std::optional<Key> key;
    } cases[] = {
        {"Shift+!", Key{'!', false}},
        {"Shift+@", Key{'@', false}},
        {"Shift+1", Key{'!', false}},  // digits shift as on a US keyboard
        {"Alt+1", Key{'1', true}},
        {"Shift+C", Key{'C', false}},
        {"shift+c", Key{'C', false}},
        {"Ctrl+K", Key{11, false}},
        {"Alt+Shift+x", Key{'X', true}},
        {"x", Key{'x', false}},
        {"+", Key{'+', false}},
        {"F5", Key{Key::kF1 - 4, false}},
        {"Up", Key{Key::kUp, false}},
        {"Hyper+1", std::nullopt},
        {"Shift+Up", std::nullopt},
        {"Ctrl+1", std::nullopt},
        {"F0", std::nullopt},
        {"Shift+", std::nullopt},
        {"", std::nullopt},
        {"xy", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_chord(c.text), c.key) << c.text;
}

TEST(Hotkeys, UnknownChordsAndActionsAreNamedAndLeftOut) {
    auto setup = read_hotkeys({{"Shift+!", "limit_buy", 1.0, std::nullopt},
                               {"Hyper+1", "limit_buy", 1.0, std::nullopt},
                               {"Alt+2", "buy_everything", 1.0, std::nullopt},
                               {"Alt+3", "limit_sell", std::nullopt, std::nullopt},
                               {"q", "close_position", std::nullopt, std::nullopt},
                               {"Shift+1", "close_half", std::nullopt, std::nullopt}});
    ASSERT_EQ(setup.hotkeys.size(), 1u);
    EXPECT_EQ(setup.hotkeys[0].key, (Key{'!', false}));
    EXPECT_THAT(setup.problems, ElementsAre("hotkey \"Hyper+1\": unknown key; ignored",
                                            "hotkey \"Alt+2\": unknown action \"buy_everything\"; ignored",
                                            "hotkey \"Alt+3\": limit_sell needs a positive quantity; ignored",
                                            "hotkey \"q\": the key is taken by the screen; ignored",
                                            "hotkey \"Shift+1\": the key is bound twice; ignored"));
    EXPECT_TRUE(read_hotkeys(default_hotkeys()).problems.empty());
}

TEST(ViewModelHotkeys, EachActionSendsItsRequestOnce) {
    // Selected row: AAPL (positions table), bid 185.40, ask 185.50, 100 long.
    const struct {
        const char* chord;
        const char* broker;
        std::vector<std::string> calls;
    } cases[] = {
        {"Shift+!", "dxtrade", {"place AAPL BUY 1 LIMIT 185.5000 DAY"}},
        {"Shift+@", "dxtrade", {"place AAPL BUY 2 LIMIT 185.5000 DAY"}},
        {"Alt+1", "dxtrade", {"place AAPL SELL 1 LIMIT 185.3500 DAY"}},
        {"Shift+X", "dxtrade", {"close AAPL-CODE AAPL"}},
        {"Shift+X", "ibkr", {"place AAPL SELL 100 MARKET - DAY"}},
        {"Shift+C", "dxtrade", {"instrument AAPL", "place AAPL SELL 50 MARKET - DAY"}},
    };
    for (const auto& c : cases) {
        Harness h(sample_state(), c.broker);
        h.press(c.chord);
        EXPECT_EQ(h.handle.calls, c.calls) << c.chord << " " << c.broker;
        EXPECT_THAT(h.view.log_line(), HasSubstr("Accepted")) << c.chord;
    }
}

TEST(ViewModelHotkeys, WhatCannotBeSentIsSaidAndNothingGoesOut) {
    AppState state = sample_state();
    state.quotes.erase("AAPL");
    Harness h(state);
    h.press("Shift+!");
    EXPECT_EQ(h.view.log_line(), "No ask for AAPL: nothing was sent");
    h.press(Key{Key::kTab});  // orders: MSFT, no position
    h.press("Shift+X");
    EXPECT_EQ(h.view.log_line(), "No open position in MSFT: nothing was sent");
    h.view.set_connected(false, "Connection lost: the broker closed the event stream");
    h.press("Alt+1");
    EXPECT_EQ(h.view.log_line(), "No bid for MSFT: nothing was sent");
    h.press(Key{Key::kTab});
    h.press(Key{Key::kTab});  // positions: AAPL
    h.press("Shift+X");
    EXPECT_EQ(h.view.log_line(), "Not connected: close AAPL (AAPL-CODE) was not sent (r reconnects)");
    EXPECT_TRUE(h.handle.calls.empty());
}

TEST(ViewModelHotkeys, RefusalShowsTheBrokersText) {
    Harness h(sample_state());
    h.handle.refuse = Error::http("Insufficient funds");
    h.press("Shift+!");
    EXPECT_EQ(h.handle.calls.size(), 1u);
    EXPECT_THAT(h.view.log_line(), HasSubstr("Refused: BUY 1 AAPL LIMIT 185.50"));
    EXPECT_THAT(h.view.log_line(), HasSubstr("Insufficient funds"));
}

TEST(CloseHalf, RoundsDownToTheInstrumentsStep) {
    auto with = [](std::optional<double> increment, std::optional<double> lot) {
        Instrument i;
        i.quantityIncrement = increment;
        i.lotSize = lot;
        return std::optional<Instrument>(i);
    };
    const struct {
        double size;
        std::optional<Instrument> instrument;
        double half;
    } cases[] = {
        {100, std::nullopt, 50},
        {7, std::nullopt, 3},   // whole units without an instrument
        {-7, std::nullopt, 3},  // a short position: the size closed is positive
        {1, std::nullopt, 0},   // less than one step
        {0.6, with(0.1, std::nullopt), 0.3},
        {-10000, with(std::nullopt, 1000), 5000},
        {15000, with(std::nullopt, 1000), 7000},
        {15000, with(0, 1000), 7000},  // a zero increment falls back to the lot size
    };
    for (const auto& c : cases) EXPECT_NEAR(half_close_quantity(c.size, c.instrument), c.half, 1e-9) << c.size;
}

TEST(CloseHalf, UsesTheLookedUpStepAndSaysWhenHalfIsTooSmall) {
    AppState state = sample_state();
    Harness h(state);
    h.handle.instrument.lotSize = 1000;
    h.press(Key{'j'});  // EURUSD, -10000
    h.press("Shift+C");
    EXPECT_THAT(h.handle.calls, ElementsAre("instrument EURUSD", "place EURUSD BUY 5000 MARKET - DAY"));

    state.positions[0].quantity = 1;
    Harness small(state);
    small.press("Shift+C");
    EXPECT_THAT(small.handle.calls, ElementsAre("instrument AAPL"));
    EXPECT_EQ(small.view.log_line(), "Half of 1 AAPL is less than one step: nothing was sent");
}

TEST(LiveAccount, EveryOrderActionAsksFirstAndSendsOnce) {
    Harness h(sample_state(/*paper=*/false));
    h.press("Shift+!");
    EXPECT_TRUE(h.handle.calls.empty());
    EXPECT_EQ(h.view.pending_question(), "LIVE order: send BUY 1 AAPL LIMIT 185.50 on ACC-LIVE? y/n");
    EXPECT_THAT(h.view.frame(100, 20).back().text(), HasSubstr("send BUY 1 AAPL LIMIT 185.50"));
    h.press(Key{'y'});
    h.press(Key{'y'});  // a second y is an ordinary key: nothing more is sent
    EXPECT_THAT(h.handle.calls, ElementsAre("place AAPL BUY 1 LIMIT 185.5000 DAY"));

    h.press("Shift+X");
    h.press(Key{'n'});
    h.press(Key{Key::kTab});
    h.press(Key{'c'});
    h.press(Key{Key::kEscape});
    EXPECT_EQ(h.handle.calls.size(), 1u);
    EXPECT_EQ(h.view.log_line(), "Not confirmed: cancel order 11 (MSFT) was not sent");
    h.press(Key{'c'});
    h.press(Key{'Y'});
    EXPECT_THAT(h.handle.calls.back(), "cancel ACC-LIVE 11");
}

TEST(LiveAccount, PaperAccountSendsAtOnce) {
    Harness h(sample_state());
    h.press(Key{Key::kTab});
    h.press(Key{'c'});
    EXPECT_THAT(h.handle.calls, ElementsAre("cancel ACC-1 11"));
    EXPECT_TRUE(h.view.pending_question().empty());
}

TEST(ViewModelKeys, ScreenKeysAskForTheirCalls) {
    Harness h(sample_state());
    EXPECT_EQ(h.press(Key{'q'}).kind, Intention::Kind::Quit);
    EXPECT_EQ(h.press(Key{'r'}).kind, Intention::Kind::None);  // connected: nothing to do
    h.view.set_connected(false);
    EXPECT_EQ(h.press(Key{'r'}).kind, Intention::Kind::Reconnect);
    EXPECT_TRUE(h.view.stale());
    h.view.set_connected(true);

    // `/` TSLA Enter searches; Enter on the result adds it to the watchlist and subscribes.
    h.press(Key{'/'});
    for (char c : std::string("TSLA")) h.press(Key{c});
    h.press(Key{Key::kEnter});
    h.press(Key{Key::kEnter});
    EXPECT_THAT(h.handle.calls, ElementsAre("search TSLA", "subscribe AAPL,EURUSD,MSFT,TSLA"));
    EXPECT_EQ(h.view.focus(), Table::Watchlist);
    EXPECT_EQ(h.view.selected_symbol(), "TSLA");

    // `a` lists the accounts; choosing the live one is a switch (allow_live): a new connection
    // to that account, made by the screen's loop, not a call on this one ...
    h.handle.calls.clear();
    h.press(Key{'a'});
    EXPECT_THAT(h.view.frame(80, 20)[3].text(), HasSubstr("ACC-LIVE         LIVE"));
    h.press(Key{'j'});
    const Intention chosen = h.press(Key{Key::kEnter});
    EXPECT_EQ(chosen.kind, Intention::Kind::SwitchAccount);
    EXPECT_EQ(chosen.account, "ACC-LIVE");
    EXPECT_TRUE(h.handle.calls.empty());
    // ... and refused without allow_live.
    Harness strict(sample_state(), "dxtrade", /*allow_live=*/false);
    strict.press(Key{'a'});
    strict.press(Key{Key::kDown});
    strict.press(Key{Key::kEnter});
    EXPECT_TRUE(strict.handle.calls.empty());
    EXPECT_THAT(strict.view.log_line(), HasSubstr("ACC-LIVE is a LIVE account"));
}

TEST(ViewModelKeys, MovingAndSwitchingTablesPicksTheSymbol) {
    Harness h(sample_state());
    EXPECT_EQ(h.view.selected_symbol(), "AAPL");
    h.press(Key{Key::kDown});
    h.press(Key{'j'});  // stops at the last row
    EXPECT_EQ(h.view.selected_symbol(), "EURUSD");
    h.press(Key{'k'});
    EXPECT_EQ(h.view.selected_symbol(), "AAPL");
    h.press(Key{Key::kTab});
    EXPECT_EQ(h.view.selected_symbol(), "MSFT");
    h.press(Key{Key::kTab});
    EXPECT_EQ(h.view.focus(), Table::Watchlist);
    h.press(Key{Key::kTab});
    EXPECT_EQ(h.view.focus(), Table::Positions);
    // The help lists every binding, configured hotkeys included.
    h.press(Key{'?'});
    std::string all;
    for (const auto& line : h.view.frame(80, 30)) all += line.text() + "\n";
    for (const char* text : {"Shift+!", "Shift+@", "Alt+1", "Alt+2", "Shift+C", "Shift+X", "quit", "reconnect"})
        EXPECT_THAT(all, HasSubstr(text));
}

TEST(ViewModelKeys, TheSelectionFollowsItsRowThroughUpdates) {
    AppState state = sample_state();
    Harness h(state);
    h.press(Key{'j'});  // EURUSD
    // A new position sorts in ahead of the selected one: a hotkey still acts on EURUSD.
    Position msft;
    msft.symbol = "MSFT";
    msft.quantity = 5;
    msft.positionKey = PositionKey{"3", "MSFT"};
    state.positions.insert(state.positions.begin(), msft);
    h.view.update(state, 1'700'000'002'000);
    EXPECT_EQ(h.view.selected_symbol(), "EURUSD");
    h.press("Shift+X");
    EXPECT_THAT(h.handle.calls, ElementsAre("close EURUSD EURUSD"));

    // A question pending on a live account is dropped when the account changes under it.
    Harness live(sample_state(/*paper=*/false));
    live.press("Shift+!");
    ASSERT_FALSE(live.view.pending_question().empty());
    live.view.update(sample_state(/*paper=*/true), 1'700'000'003'000);
    EXPECT_TRUE(live.view.pending_question().empty());
    live.press(Key{'y'});
    EXPECT_TRUE(live.handle.calls.empty());
    EXPECT_EQ(live.view.log_line(), "The account changed: BUY 1 AAPL LIMIT 185.50 was not sent");
}

TEST(ViewModelLog, OrderUpdatesShowWithTheAnswerBeforeThem) {
    AppState state = sample_state();
    Harness h(state);
    h.press("Shift+!");
    Order placed;
    placed.orderId = "77";
    placed.instrument = "AAPL";
    placed.side = "BUY";
    placed.status = "REJECTED";
    state.orders.push_back(placed);
    state.orders[0].status = "COMPLETED";
    h.view.update(state, 1'700'000'004'000);
    EXPECT_EQ(h.view.log_line(), "Order 11 BUY MSFT: COMPLETED; Order 77 BUY AAPL: REJECTED");
    const Line log_row = h.view.frame(200, 20)[18];
    EXPECT_EQ(log_row.spans[0].style, Style::Error);
    EXPECT_THAT(log_row.text(), HasSubstr("REJECTED  |  Accepted: BUY 1 AAPL LIMIT 185.50 (order 77)"));
    // An unchanged picture says nothing new.
    h.view.update(state, 1'700'000'005'000);
    EXPECT_EQ(h.view.log_line(), "Order 11 BUY MSFT: COMPLETED; Order 77 BUY AAPL: REJECTED");

    // Entries pushed off the log line stay readable under `l`, newest first, errors marked.
    h.handle.refuse = Error::http("insufficient funds");
    h.press("Shift+@");
    h.view.log("Connected");
    h.press(Key{'l'});
    std::string all;
    for (const auto& line : h.view.frame(200, 20)) all += line.text() + "\n";
    const auto at = [&](const char* text) { return all.find(text); };
    ASSERT_NE(at("! Refused: BUY 2 AAPL LIMIT 185.50: "), std::string::npos) << all;
    EXPECT_THAT(all, HasSubstr("insufficient funds"));
    EXPECT_LT(at("  Connected"), at("! Refused"));
    EXPECT_LT(at("! Refused"), at("! Order 11 BUY MSFT: COMPLETED"));
    EXPECT_LT(at("! Order 11"), at("  Accepted: BUY 1 AAPL LIMIT 185.50 (order 77)"));
    h.press(Key{'x'});  // closes it
    all.clear();
    for (const auto& line : h.view.frame(200, 20)) all += line.text() + "\n";
    EXPECT_THAT(all, Not(HasSubstr("newest first")));
}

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
    state.accounts.clear();
    for (int i = 0; i < 30; ++i)
        state.accounts.push_back(Account{fmt::format("ACC-{:02}", i), std::nullopt, std::nullopt, std::nullopt,
                                         "USD", true});
    state.current_account = state.accounts[0];
    h.view.update(state, 1'700'000'001'000);
    h.press(Key{'a'});
    for (int i = 0; i < 25; ++i) h.press(Key{'j'});
    all.clear();
    for (const auto& line : h.view.frame(80, 12)) all += line.text() + "\n";
    EXPECT_THAT(all, HasSubstr("ACC-25"));
    EXPECT_THAT(all, HasSubstr("of 30]"));
    EXPECT_THAT(all, Not(HasSubstr("ACC-00           PAPER")));  // scrolled out of the list
    EXPECT_EQ(h.press(Key{Key::kEnter}).account, "ACC-25");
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
    state.orders[1].status = "FILLED";
    h.view.update(state, 1'700'000'001'000);
    EXPECT_EQ(h.view.log_line(), "");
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
    state.quotes["AAPL"].last = 186.00;
    h.view.update(state, 1'700'000'001'000);
    all.clear();
    for (const auto& line : h.view.frame(120, 24)) all += line.text() + "\n";
    EXPECT_THAT(all, HasSubstr("186.00     +0.55"));

    h.view.set_connected(false, "Connection lost: the broker closed the event stream");
    const Frame lost = h.view.frame(120, 24);
    EXPECT_THAT(lost[1].text(), HasSubstr("[stale]"));
    EXPECT_EQ(lost[22].text().substr(0, 51), "Connection lost: the broker closed the event stream");
    EXPECT_THAT(lost.back().text(), HasSubstr("DISCONNECTED"));
    EXPECT_THAT(lost.back().text(), HasSubstr("r reconnect"));
}

}  // namespace
}  // namespace quillon::tui
