// The screen's share of the live picture: fills in the log, the session's finished orders in the
// orders table, and the broker's notices about the link in the status line and on the figures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tui/support/view_harness.h"

namespace quillon::tui {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::Not;

Fill screen_fill(std::string id, std::optional<double> commission = std::nullopt) {
    Fill f;
    f.execution_id = std::move(id);
    f.order_id = "1003";
    f.account = "ACC-1";
    f.symbol = "AAPL";
    f.side = "BUY";
    f.quantity = 40;
    f.price = 185.4;
    f.commission = commission;
    f.commission_currency = commission ? std::optional<std::string>("USD") : std::nullopt;
    return f;
}

TEST(ScreenFills, EachExecutionIsLoggedOnceWhateverCompletesItLater) {
    Harness h(sample_state());
    h.apply(BrokerEvent::Fills{"ACC-1", {screen_fill("E1")}});
    EXPECT_EQ(h.view.log_line(), "Fill: BUY 40 AAPL @ 185.40 (order 1003)");
    // The commission of the same execution comes apart (TWS): no second fill in the log.
    h.view.log("marker");
    h.apply(BrokerEvent::Fills{"ACC-1", {screen_fill("E1", 1.0)}});
    EXPECT_EQ(h.view.log_line(), "marker");
    // A fill that happened while the connection was down comes in the new picture.
    AppState again = h.state;
    again.fills.push_back(screen_fill("E2"));
    again.fills.back().quantity = 2;
    const StateChange since = changes_between(h.state, again);
    h.state = again;
    h.view.new_session("Connected");
    h.view.update(h.state, since, kStartMs + 5000);
    EXPECT_EQ(h.view.log_line(), "Fill: BUY 2 AAPL @ 185.40 (order 1003)");
}

TEST(ScreenOrders, FinishedOrdersFollowTheWorkingOnesWithTheirFinalStatus) {
    Harness h(sample_state());
    Order bought;
    bought.orderId = "1001";
    bought.instrument = "AAPL";
    bought.side = "BUY";
    bought.type = "LIMIT";
    bought.quantity = 1;
    bought.limitPrice = 185.5;
    bought.account = "ACC-1";
    bought.status = "WORKING";
    h.apply(BrokerEvent::OrderUpdates{"ACC-1", {bought}});
    bought.status = "COMPLETED";
    bought.finalStatus = true;
    bought.filledQuantity = 1;
    h.apply(BrokerEvent::OrderUpdates{"ACC-1", {bought}});
    ASSERT_TRUE(h.state.orders.size() == 1 && h.state.finished_orders.size() == 1);
    // The fill is news in the log although the order left the working list.
    EXPECT_EQ(h.view.log_line(), "Order 1001 BUY AAPL: COMPLETED");
    const std::string screen = h.screen(200, 20);
    const auto working = screen.find("MSFT"), finished = screen.find("COMPLETED");
    ASSERT_NE(finished, std::string::npos) << screen;
    EXPECT_LT(screen.find("Orders (2)"), working) << screen;
    EXPECT_LT(working, finished) << screen;
    // A finished order is listed, not cancellable.
    h.press(Key{'\t'});
    h.press(Key{'j'});
    h.press(Key{'c'});
    EXPECT_THAT(h.view.log_line(), HasSubstr("Order 1001 is COMPLETED: nothing was sent"));
    EXPECT_TRUE(h.handle.calls.empty());
}

TEST(ScreenConnection, NoticesShowInTheStatusLineAndALostLinkMarksTheFiguresStale) {
    Harness h(sample_state(), "ibkr");
    struct Step {
        ConnectionNotice notice;
        bool stale;
        const char* status;  // in the status line
        const char* logged;
    };
    const Step steps[] = {
        {{ConnectionState::Lost, 1100, "Connectivity between IB and TWS has been lost."},
         true,
         "link lost (1100)",
         "Connection lost (1100): Connectivity between IB and TWS has been lost."},
        {{ConnectionState::RestoredDataLost, 1101, "data lost"},
         false,
         "link restored_data_lost (1101)",
         "Connection restored_data_lost (1101): data lost"},
        {{ConnectionState::Restored, 1102, "restored"},
         false,
         "link restored (1102)",
         "Connection restored (1102): restored"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.logged);
        h.state.apply(BrokerEvent::Connection{s.notice});
        h.view.on_connection(s.notice);
        EXPECT_EQ(h.view.stale(), s.stale);
        EXPECT_EQ(h.view.log_line(), s.logged);
        const std::string screen = h.screen(200, 20);
        EXPECT_THAT(screen, HasSubstr(s.status));
        EXPECT_EQ(screen.find("[stale]") != std::string::npos, s.stale) << screen;
    }
}

TEST(ScreenConnection, MarketDataLostAsksForTheWatchlistAgain) {
    Harness h(sample_state());
    const auto asked = h.view.on_connection({ConnectionState::RestoredDataLost, 1101, "market data lost"});
    ASSERT_TRUE(asked && asked->is<Intention::Subscribe>());
    EXPECT_THAT(std::get<Intention::Subscribe>(asked->payload).symbols, ::testing::Contains("AAPL"));
    // Restored with nothing missed asks for nothing.
    EXPECT_FALSE(h.view.on_connection({ConnectionState::Restored, 1102, ""}));
}

}  // namespace
}  // namespace quillon::tui
