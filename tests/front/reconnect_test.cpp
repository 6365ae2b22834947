// Connecting again by itself: the waits, which failures are tried again, and which notices
// declare the connection dead.
#include <gtest/gtest.h>

#include "reconnect.h"

namespace quillon::front {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Reconnect, TheWaitsRunOneTwoFiveTenThirtyThenStayAtThirty) {
    const std::vector<seconds> expected = {seconds(1),  seconds(2),  seconds(5), seconds(10),
                                           seconds(30), seconds(30), seconds(30)};
    ReconnectSchedule schedule;
    EXPECT_FALSE(schedule.waiting());
    const auto t0 = ReconnectSchedule::Clock::time_point{} + seconds(1000);
    auto now = t0;
    schedule.lost(now);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(schedule.attempt(), i + 1);
        EXPECT_EQ(reconnect_wait(i + 1), expected[i]);
        ASSERT_TRUE(schedule.due());
        EXPECT_EQ(*schedule.due() - now, expected[i]);
        // The attempt itself took a while: the next wait counts from its failure.
        now = *schedule.due() + milliseconds(300);
        schedule.failed(now);
    }
    EXPECT_EQ(reconnect_wait(1000), seconds(30));
    schedule.connected();
    EXPECT_FALSE(schedule.waiting());
    // Lost again later: the waits start over.
    schedule.lost(now);
    EXPECT_EQ(schedule.attempt(), 1u);
    EXPECT_EQ(*schedule.due() - now, seconds(1));
}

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

TEST(Reconnect, OnlyTheLibrarysOwnLostNoticeDeclaresTheConnectionDead) {
    EXPECT_TRUE(declares_dead({ConnectionState::Lost, std::nullopt, "push channel silent for 30 s"}));
    EXPECT_FALSE(declares_dead({ConnectionState::Lost, 1100, "Connectivity between IB and TWS has been lost"}));
    for (const auto state : {ConnectionState::Restored, ConnectionState::RestoredDataLost,
                             ConnectionState::Reconnecting, ConnectionState::Reconnected})
        EXPECT_FALSE(declares_dead({state, std::nullopt, ""}));
    EXPECT_EQ(reconnecting_line("the broker closed the event stream", seconds(2), 2),
              "connection lost: the broker closed the event stream; reconnecting in 2 s (attempt 2)");
}

}  // namespace
}  // namespace quillon::front
