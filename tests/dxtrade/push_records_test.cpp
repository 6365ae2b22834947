// What the push channel's records become in the state across messages: the first ORDERS and
// POSITIONS are whole lists, later ones the records that changed; position figures and an order's
// rejection reason complete records sent before or after them.
#include <string>

#include <gtest/gtest.h>

#include "dxtrade/push_handshake.h"
#include "dxtrade/snapshot_arrivals.h"
#include "dxtrade/types.h"
#include "state.h"

namespace quillon::dxtrade {
namespace {

struct Feed {
    AppState state;
    SnapshotArrivals arrived;
    void operator()(const std::string& type, const std::string& body) {
        auto m = decode_envelope(R"({"type":")" + type + R"(","accountId":"A1","body":)" + body + "}");
        ASSERT_TRUE(m.has_value()) << body;
        apply_message(state, arrived, std::move(m).value());
    }
};

const Position* position(const AppState& s, const std::string& code) {
    for (const auto& p : s.positions)
        if (p.positionKey && p.positionKey->positionCode == code) return &p;
    return nullptr;
}

// A position the terminal names only by instrument id gets its instrument's symbol, whichever of
// the two comes first; never its code.
TEST(PushRecords, PositionsWithoutSymbolAreNamedFromTheirInstrument) {
    for (bool instruments_first : {true, false}) {
        SCOPED_TRACE(instruments_first ? "instruments first" : "positions first");
        Feed feed;
        feed("ACCOUNTS", R"({"currentAccount":{"id":"A1"},"availableAccounts":[{"id":"A1"}]})");
        auto instruments = [&] { feed("INSTRUMENTS", R"([{"id":1234,"symbol":"AAPL"}])"); };
        if (instruments_first) instruments();
        feed("POSITIONS",
             R"([{"uid":"u1","positionKey":{"instrumentId":1234,"positionCode":"50000001"},"quantity":10}])");
        if (!instruments_first) instruments();
        ASSERT_EQ(feed.state.positions.size(), 1u);
        EXPECT_EQ(feed.state.positions[0].symbol, std::optional<std::string>("AAPL"));
        EXPECT_EQ(feed.state.positions[0].quantity, 10.0);
    }
}

TEST(PushRecords, LaterListsMergeAndFiguresAndReasonsStayWithTheirRecords) {
    Feed feed;
    feed("ACCOUNTS", R"({"currentAccount":{"id":"A1"},"availableAccounts":[{"id":"A1"}]})");
    feed("POSITION_METRICS", R"([{"positionCode":"P1","openPl":5}])");  // before its position
    feed("POSITIONS",
         R"([{"uid":"u1","positionKey":{"instrumentId":1,"positionCode":"P1"},"symbol":"AAPL","quantity":10},
                          {"uid":"u2","positionKey":{"instrumentId":2,"positionCode":"P2"},"symbol":"MSFT","quantity":-4}])");
    feed("MESSAGE", R"([{"messageType":"ORDER","parametersTO":{"orderKey":"13","orderStatus":"REJECTED",
                         "rejectReason":{"key":"Price | off the grid"}}}])");  // before its order
    feed("ORDERS", R"([{"orderId":11,"status":"WORKING"},{"orderId":12,"status":"WORKING"}])");
    ASSERT_EQ(feed.state.positions.size(), 2u);
    EXPECT_EQ(position(feed.state, "P1")->openPl, 5.0);

    // One changed order of two: the other stays; one rejected order: it ends, with the reason.
    feed("ORDERS", R"([{"orderId":12,"status":"PARTIALLY_FILLED"}])");
    feed("ORDERS", R"([{"orderId":13,"status":"REJECTED"}])");
    ASSERT_EQ(feed.state.orders.size(), 2u);
    EXPECT_EQ(feed.state.orders[1].status, std::optional<std::string>("PARTIALLY_FILLED"));
    ASSERT_EQ(feed.state.finished_orders.size(), 1u);
    EXPECT_EQ(feed.state.finished_orders[0].statusDescription, std::optional<std::string>("Price | off the grid"));

    // Figures after the positions land on them, and stay through a later update of the position.
    feed("POSITION_METRICS", R"([{"positionCode":"P2","openPl":"-1.5","marketValue":-1600,"margin":80}])");
    feed("POSITIONS",
         R"([{"uid":"u2","positionKey":{"instrumentId":2,"positionCode":"P2"},"symbol":"MSFT","quantity":-6}])");
    const Position* p2 = position(feed.state, "P2");
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->quantity, -6.0);
    EXPECT_EQ(p2->openPl, -1.5);
    EXPECT_EQ(p2->marketValue, -1600.0);
    EXPECT_EQ(p2->margin, 80.0);

    // A position that closed comes with quantity 0 and leaves; the other stays.
    feed("POSITIONS",
         R"([{"uid":"u1","positionKey":{"instrumentId":1,"positionCode":"P1"},"symbol":"AAPL","quantity":0}])");
    ASSERT_EQ(feed.state.positions.size(), 1u);
    EXPECT_NE(position(feed.state, "P2"), nullptr);
    // A late reason reaches the order it names.
    feed("MESSAGE", R"([{"messageType":"ORDER","parametersTO":{"orderKey":11,"orderStatus":"REJECTED",
                         "rejectReason":{"key":"Market closed"}}}])");
    EXPECT_EQ(feed.state.orders[0].statusDescription, std::optional<std::string>("Market closed"));
}

}  // namespace
}  // namespace quillon::dxtrade
