// Connecting again by itself: the waits, which failures are tried again, and which notices
// declare the connection dead.
#include <gtest/gtest.h>

#include "reconnect.h"

namespace quillon::front {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Times are computed and passed in, so the schedule is walked through without sleeping. Each round
// reads the due time and then reports a failure, which moves the schedule on to its next attempt.
TEST(Reconnect, TheWaitsRunOneTwoFiveTenThirtyThenStayAtThirty) {
    const std::vector<seconds> expected = {seconds(1),  seconds(2),  seconds(5), seconds(10),
                                           seconds(30), seconds(30), seconds(30)};
    ReconnectSchedule schedule;
    EXPECT_FALSE(schedule.waiting());
    const auto t0 = ReconnectSchedule::Clock::time_point{} + seconds(1000);
    auto now = t0;
    // Losing the connection starts attempt 1, due one second later; attempts count from 1, and so
    // does the argument of reconnect_wait.
    schedule.lost(now);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(schedule.attempt(), i + 1);
        EXPECT_EQ(reconnect_wait(i + 1), expected[i]);
        ASSERT_TRUE(schedule.due());
        EXPECT_EQ(*schedule.due() - now, expected[i]);
        // The attempt itself took a while: the next wait counts from its failure.
        now = *schedule.due() + milliseconds(300);
        // With the first failure at t0 + 1.3 s and a second wait of 2 s, the next attempt is due
        // at t0 + 3.3 s, not at t0 + 3 s.
        schedule.failed(now);
    }
    // An attempt number far past the listed waits still gives the longest one.
    EXPECT_EQ(reconnect_wait(1000), seconds(30));
    schedule.connected();
    EXPECT_FALSE(schedule.waiting());
    // Lost again later: the waits start over.
    schedule.lost(now);
    EXPECT_EQ(schedule.attempt(), 1u);
    EXPECT_EQ(*schedule.due() - now, seconds(1));
}

// The kind of error does not settle the matter for config errors, which appear on both sides. Two
// of them even share the opening "Failed to connect to TWS/Gateway": the refused connection is
// retried, the API version that is too old is not, so the message text has to decide.
TEST(Reconnect, TransportFailuresAreTriedAgainRefusalsAreNot) {
    const struct {
        Error error;
        bool retry;
    } cases[] = {
        {Error::io("connection reset by peer"), true},
        {Error::http("Failed to connect to 127.0.0.1 port 4000: Couldn't connect to server"), true},
        {Error::http("HTTP 503 from /api/login"), true},
        {Error::websocket("push channel closed"), true},
        {Error::json("unexpected end of input"), true},
        {Error::config("Failed to connect to TWS/Gateway at 127.0.0.1:7497 (client_id=1): connect failed: "
                       "Connection refused"),
         true},
        {Error::config("Failed to get managed accounts: timed out"), true},
        {Error::config("Failed to fetch positions: connection closed"), true},
        {Error::login("Login failed: invalid credentials"), false},
        {Error::live_account_guard("U123", false), false},
        {Error::config("Failed to connect to TWS/Gateway at 127.0.0.1:7497 (client_id=1): TWS/Gateway API version "
                       "90 is too old; update TWS/IB Gateway"),
         false},
        {Error::config("invalid address (expected host:port)"), false},
        {Error::config("Cannot determine home directory"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.to_string());
        EXPECT_EQ(worth_retrying(c.error), c.retry);
    }
}

// Both of the first two notices say Lost; what separates them is the code. The one without a code
// counts as the end of the connection, while the one carrying the broker's 1100 does not.
TEST(Reconnect, OnlyTheLibrarysOwnLostNoticeDeclaresTheConnectionDead) {
    EXPECT_TRUE(declares_dead({ConnectionState::Lost, std::nullopt, "push channel silent for 30 s"}));
    EXPECT_FALSE(declares_dead({ConnectionState::Lost, 1100, "Connectivity between IB and TWS has been lost"}));
    for (const auto state : {ConnectionState::Restored, ConnectionState::RestoredDataLost,
                             ConnectionState::Reconnecting, ConnectionState::Reconnected})
        EXPECT_FALSE(declares_dead({state, std::nullopt, ""}));
    EXPECT_EQ(reconnecting_line("the broker closed the event stream", seconds(2), 2),
              "connection lost: the broker closed the event stream; reconnecting in 2 s (attempt 2)");
}

// keep_session_history fills the new state with what it lacks from the old one, provided both
// belong to the same account. Older entries come first, and a record found in both is taken from
// the new state.
TEST(Reconnect, TheSessionsFinishedOrdersAndFillsOutliveTheReconnect) {
    AppState before;
    before.current_account = Account{"A", {}, {}, {}, {}, true};
    Order filled, cancelled;
    filled.orderId = "1";
    filled.status = "FILLED";
    filled.finalStatus = true;
    cancelled.orderId = "2";
    cancelled.status = "CANCELLED";
    cancelled.finalStatus = true;
    before.finished_orders = {filled, cancelled};
    // The two fills differ in nothing but their execution id, sharing even the order id, so
    // matching on any other field would merge them.
    before.fills = {Fill{"E1", "1", "A", "AAPL", "BUY", 5, 10, std::nullopt, std::nullopt, 0},
                    Fill{"E2", "1", "A", "AAPL", "BUY", 5, 10, std::nullopt, std::nullopt, 0}};
    AppState after;
    after.current_account = before.current_account;
    // The new snapshot knows order 2 and execution E2 itself: its records win.
    Order cancelled_again = cancelled;
    cancelled_again.statusDescription = "by the user";
    after.finished_orders = {cancelled_again};
    after.fills = {Fill{"E2", "1", "A", "AAPL", "BUY", 5, 10, 1.0, "USD", 0}};
    // The merge changes its second argument, so it works on a copy and leaves the new snapshot
    // intact for the comparisons and the second case.
    AppState kept = after;
    keep_session_history(before, kept);
    ASSERT_EQ(kept.finished_orders.size(), 2u);
    EXPECT_EQ(kept.finished_orders[0], filled);
    EXPECT_EQ(kept.finished_orders[1], cancelled_again);
    ASSERT_EQ(kept.fills.size(), 2u);
    EXPECT_EQ(kept.fills[0].execution_id, "E1");
    // A commission of 1.0 shows that the new record of E2 was kept, since the old one had none.
    EXPECT_EQ(kept.fills[1].commission, 1.0);
    // Nothing in common with another account's picture.
    AppState other = after;
    // Under account B neither order 1 nor execution E1 may be carried over, so both lists must
    // stay as the snapshot had them.
    other.current_account = Account{"B", {}, {}, {}, {}, true};
    keep_session_history(before, other);
    EXPECT_EQ(other.finished_orders, after.finished_orders);
    EXPECT_EQ(other.fills, after.fills);
}

}  // namespace
}  // namespace quillon::front
