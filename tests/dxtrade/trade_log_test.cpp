// The trade log's rows read into fills, and the heartbeat interval read from the push handshake frame.
#include <gtest/gtest.h>

#include "dxtrade/push_handshake.h"
#include "dxtrade/trade_log.h"
#include "support/matchers.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using namespace std::chrono_literals;

TEST(TradeLog, RowsBecomeFillsOnlyWhenSomethingFilled) {
    auto fills = read_trade_log(R"([
        {"tradeId":"T1","orderId":11,"instrument":"AAPL","side":"BUY","quantity":5,"filledQuantity":5,
         "averagePrice":190.05,"price":190.1,"commission":1.25,"commissionCurrency":"USD","time":1767225600000},
        {"orderId":12,"instrument":"MSFT","quantity":-3,"status":"COMPLETED","price":410.5,"fee":0.5,
         "time":"2026-01-01T00:00:01.250Z"},
        {"executionId":"E3","orderId":13,"instrument":"AAPL","quantity":10,"filledQuantity":0,"status":"CANCELED"},
        {"orderId":14,"instrument":"AAPL","quantity":10,"status":"WORKING"},
        {"instrument":"AAPL","filledQuantity":1},
        "not a row"
    ])",
                                "ACC-1");
    ASSERT_THAT(fills, IsOk());
    ASSERT_EQ(fills->size(), 2u);
    EXPECT_EQ((*fills)[0], (Fill{"T1", "11", "ACC-1", "AAPL", "BUY", 5.0, 190.05, 1.25, "USD", 1767225600000}));
    // No trade id: named by its order; the side from the quantity's sign; the fee as the commission
    // without a currency named; the time as ISO-8601 text.
    EXPECT_EQ((*fills)[1],
              (Fill{"order 12", "12", "ACC-1", "MSFT", "SELL", 3.0, 410.5, 0.5, std::nullopt, 1767225601250}));
}

TEST(TradeLog, AnswerThatIsNoListIsAnError) {
    for (const char* body : {R"({"rows":[]})", "<html>login</html>"}) {
        SCOPED_TRACE(body);
        EXPECT_THAT(read_trade_log(body, "A"), HasError(Error::Kind::Io, ::testing::StartsWith("Failed to read JSON")));
    }
}

TEST(TradeLog, DayStartIsMidnightUtc) {
    EXPECT_EQ(utc_day_start(1767225601250), 1767225600000);
    EXPECT_EQ(utc_day_start(1767225600000), 1767225600000);
    EXPECT_EQ(utc_day_start(-1), -86400000);
}

TEST(PushHandshakeHeartbeat, TheIntervalAfterTheTrackingId) {
    const std::string id = "0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5";
    struct Case {
        std::string frame;
        std::chrono::milliseconds heartbeat;
    };
    const Case cases[] = {
        {"36|" + id + "|0|X|", 0ms},
        {"36|" + id + "|30|X|", 30s},
        {"36|" + id + "|60000|X|", 60s},  // sent in milliseconds
        {"36|" + id + "|", 0ms},
        // A size prefix and a message after the id are no heartbeat.
        {"36|" + id + "|17|{\"type\":\"PING\"}", 0ms},
        {"36|" + id + "|-5|X|", 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(handshake_heartbeat(c.frame, id), c.heartbeat);
    }
}

}  // namespace
}  // namespace quillon::dxtrade
