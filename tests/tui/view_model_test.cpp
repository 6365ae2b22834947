// The terminal front end's view model and executor, without a terminal: what each key and hotkey
// asks the broker for (through a BrokerHandle that records its calls), the live confirmation, the
// selection through updates, and the log of what the broker did to the orders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tui/support/view_harness.h"

namespace quillon::tui {
namespace {

using ::testing::ElementsAre;
using testing::Harness;
using ::testing::HasSubstr;
using testing::kStartMs;
using ::testing::Not;
using testing::sample_state;

TEST(ViewModelHotkeys, EachActionSendsItsRequestOnce) {
    // Selected row: AAPL (positions table), bid 185.40, ask 185.50, 100 long.
    const struct {
        const char* chord;
        const char* broker;
        std::vector<std::string> calls;
    } cases[] = {
        // A limit price goes on the instrument's grid, which the first lookup brings.
        {"Shift+!", "dxtrade", {"instrument AAPL", "place AAPL BUY 1 LIMIT 185.5000 DAY"}},
        {"Shift+@", "dxtrade", {"instrument AAPL", "place AAPL BUY 2 LIMIT 185.5000 DAY"}},
        {"Alt+1", "dxtrade", {"instrument AAPL", "place AAPL SELL 1 LIMIT 185.3500 DAY"}},
        // Both brokers close through the handle's close, which knows the position's instrument.
        {"Shift+X", "dxtrade", {"close AAPL-CODE AAPL 100"}},
        {"Shift+X", "ibkr", {"close AAPL-CODE AAPL 100"}},
        {"Shift+C", "dxtrade", {"instrument AAPL", "close AAPL-CODE AAPL 50"}},
    };
    for (const auto& c : cases) {
        Harness h(sample_state(), c.broker);
        h.press(c.chord);
        EXPECT_EQ(h.handle.calls, c.calls) << c.chord << " " << c.broker;
        EXPECT_THAT(h.view.log_line(), HasSubstr("Order 77 placed")) << c.chord;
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
    EXPECT_EQ(h.view.log_line(), "Not connected: close 100 AAPL was not sent (r reconnects)");
    EXPECT_TRUE(h.handle.calls.empty());
}

TEST(ViewModelHotkeys, RefusalShowsTheBrokersText) {
    Harness h(sample_state());
    h.handle.refuse = Error::http("Insufficient funds");
    h.press("Shift+!");
    EXPECT_EQ(h.handle.calls.size(), 2u);
    EXPECT_THAT(h.view.log_line(), HasSubstr("Not sent: BUY 1 AAPL LIMIT 185.50"));
    EXPECT_THAT(h.view.log_line(), HasSubstr("Insufficient funds"));
}

TEST(CloseHalf, UsesTheLookedUpStepAndSaysWhenHalfIsTooSmall) {
    AppState state = sample_state();
    Harness h(state);
    h.handle.instrument.lotSize = 1000;
    h.press(Key{'j'});  // EURUSD, -10000
    h.press("Shift+C");
    EXPECT_THAT(h.handle.calls, ElementsAre("instrument EURUSD", "close EURUSD EURUSD 5000"));

    state.positions[0].quantity = 1;
    Harness small(state);
    small.press("Shift+C");
    EXPECT_THAT(small.handle.calls, ElementsAre("instrument AAPL"));
    EXPECT_EQ(small.view.log_line(), "Half of 1 AAPL is less than one step: nothing was sent");
}

TEST(LiveAccount, EveryOrderActionAsksFirstAndSendsOnce) {
    Harness h(sample_state(/*paper=*/false));
    h.press("Shift+!");
    EXPECT_THAT(h.handle.calls, ElementsAre("instrument AAPL"));
    EXPECT_EQ(h.view.pending_question(), "LIVE order: send BUY 1 AAPL LIMIT 185.50 on ACC-LIVE? y/n");
    EXPECT_THAT(h.view.frame(100, 20).back().text(), HasSubstr("send BUY 1 AAPL LIMIT 185.50"));
    h.press(Key{'y'});
    h.press(Key{'y'});  // a second y is an ordinary key: nothing more is sent
    EXPECT_THAT(h.handle.calls, ElementsAre("instrument AAPL", "place AAPL BUY 1 LIMIT 185.5000 DAY"));

    h.press("Shift+X");
    h.press(Key{'n'});
    h.press(Key{Key::kTab});
    h.press(Key{'c'});
    h.press(Key{Key::kEscape});
    EXPECT_EQ(h.handle.calls.size(), 2u);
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

    // Another API client's order: this connection cannot cancel it, so nothing goes out.
    AppState state = sample_state();
    state.orders[0].clientId = 7;
    state.orders[0].cancellable = false;
    Harness other(state);
    other.press(Key{Key::kTab});
    other.press(Key{'c'});
    EXPECT_TRUE(other.handle.calls.empty());
    EXPECT_EQ(other.view.log_line(),
              "Order 11 was placed by API client 7: only that client can cancel it; nothing was sent");
}

TEST(ViewModelKeys, ScreenKeysAskForTheirCalls) {
    Harness h(sample_state());
    EXPECT_TRUE(h.press(Key{'q'})->is<Intention::Quit>());
    EXPECT_FALSE(h.press(Key{'r'}));  // connected: nothing to do
    h.view.set_connected(false);
    EXPECT_TRUE(h.press(Key{'r'})->is<Intention::Reconnect>());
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
    const auto chosen = h.press(Key{Key::kEnter});
    ASSERT_TRUE(chosen && chosen->is<Intention::SwitchAccount>());
    EXPECT_EQ(chosen->as<Intention::SwitchAccount>().account, "ACC-LIVE");
    EXPECT_TRUE(h.handle.calls.empty());
    // ... and refused without allow_live.
    Harness strict(sample_state(), "dxtrade", /*allow_live=*/false);
    strict.press(Key{'a'});
    strict.press(Key{Key::kDown});
    strict.press(Key{Key::kEnter});
    EXPECT_TRUE(strict.handle.calls.empty());
    EXPECT_THAT(strict.view.log_line(), HasSubstr("ACC-LIVE is a LIVE account"));
}

// Tab goes round positions, orders, watchlist and back to positions, and the selected symbol comes
// from the table in focus. j and Down both move down, k moves up.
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
    Harness h(sample_state());
    h.press(Key{'j'});  // EURUSD
    // A new position sorts in ahead of the selected one: a hotkey still acts on EURUSD.
    Position msft;
    msft.symbol = "MSFT";
    msft.quantity = 5;
    msft.positionKey = PositionKey{"3", "MSFT"};
    std::vector<Position> positions = h.state.positions;
    positions.insert(positions.begin(), msft);
    h.apply(BrokerEvent::Positions{"", positions});
    EXPECT_EQ(h.view.selected_symbol(), "EURUSD");
    h.press("Shift+X");
    EXPECT_THAT(h.handle.calls, ElementsAre("close EURUSD EURUSD 10000"));

    // A question pending on a live account is dropped when the account changes under it.
    Harness live(sample_state(/*paper=*/false));
    live.press("Shift+!");
    ASSERT_FALSE(live.view.pending_question().empty());
    live.apply(BrokerEvent::AccountSwitched{"ACC-1"});
    EXPECT_TRUE(live.view.pending_question().empty());
    live.press(Key{'y'});
    EXPECT_THAT(live.handle.calls, ElementsAre("instrument AAPL"));
    EXPECT_EQ(live.view.log_line(), "The account changed: BUY 1 AAPL LIMIT 185.50 was not sent");
}

TEST(ViewModelLog, OrderUpdatesShowWithTheAnswerBeforeThem) {
    Harness h(sample_state());
    h.press("Shift+!");
    Order placed;
    placed.orderId = "77";
    placed.instrument = "AAPL";
    placed.side = "BUY";
    placed.status = "REJECTED";
    std::vector<Order> orders = h.state.orders;
    orders.push_back(placed);
    orders[0].status = "COMPLETED";
    h.apply(BrokerEvent::Orders{"", orders});
    EXPECT_EQ(h.view.log_line(), "Order 11 BUY MSFT: COMPLETED; Order 77 BUY AAPL: REJECTED");
    const Line log_row = h.view.frame(200, 20)[18];
    EXPECT_EQ(log_row.spans[0].style, Style::Error);
    EXPECT_THAT(log_row.text(), HasSubstr("REJECTED  |  Order 77 placed (BUY 1 AAPL LIMIT 185.50)"));
    // An unchanged list says nothing new.
    h.apply(BrokerEvent::Orders{"", orders});
    EXPECT_EQ(h.view.log_line(), "Order 11 BUY MSFT: COMPLETED; Order 77 BUY AAPL: REJECTED");

    // Entries pushed off the log line stay readable under `l`, newest first, errors marked.
    h.handle.refuse = Error::http("insufficient funds");
    h.press("Shift+@");
    h.view.log("Connected");
    h.press(Key{'l'});
    std::string all;
    for (const auto& line : h.view.frame(200, 20)) all += line.text() + "\n";
    const auto at = [&](const char* text) { return all.find(text); };
    ASSERT_NE(at("! Not sent: BUY 2 AAPL LIMIT 185.50: "), std::string::npos) << all;
    EXPECT_THAT(all, HasSubstr("insufficient funds"));
    EXPECT_LT(at("  Connected"), at("! Not sent"));
    EXPECT_LT(at("! Not sent"), at("! Order 11 BUY MSFT: COMPLETED"));
    EXPECT_LT(at("! Order 11"), at("  Order 77 placed (BUY 1 AAPL LIMIT 185.50)"));
    h.press(Key{'x'});  // closes it
    all.clear();
    for (const auto& line : h.view.frame(200, 20)) all += line.text() + "\n";
    EXPECT_THAT(all, Not(HasSubstr("newest first")));
}

TEST(ViewModelLog, ANewConnectionsPictureSaysWhatChangedWhileItWasDown) {
    Harness h(sample_state());
    // Order 11 filled while the connection was down: the new picture says so once it stands.
    AppState again = h.state;
    again.orders[0].status = "FILLED";
    again.orders[0].finalStatus = true;
    h.view.new_session("Connected");
    const StateChange since = changes_between(h.state, again);
    h.state = again;
    h.view.update(h.state, since, kStartMs + 1000);
    EXPECT_EQ(h.view.log_line(), "Order 11 BUY MSFT: FILLED");

    // Another account's picture is not news about this one's orders.
    AppState other = h.state;
    other.current_account = other.accounts[1];
    other.orders[0].status = "CANCELLED";
    const StateChange switched = changes_between(h.state, other);
    h.state = other;
    h.view.new_session("Switched to ACC-LIVE");
    h.view.update(h.state, switched, kStartMs + 2000);
    EXPECT_EQ(h.view.log_line(), "Switched to ACC-LIVE");
}

}  // namespace
}  // namespace quillon::tui
