// The push channel handshake against the simulated web terminal on loopback: what it collects, when
// it stops collecting, the upgrade request the server sees, and how failing to connect reads.
#include <gtest/gtest.h>

#include "dxtrade/support/push_fixtures.h"

namespace quillon::dxtrade {
namespace {

using namespace std::chrono_literals;
using sim::dxtrade::PushConnectionRecord;
using sim::dxtrade::PushScenario;
using sim::dxtrade::PushServer;
using testing::fast_settings;

using Clock = std::chrono::steady_clock;

TEST(PushHandshake, AppliesTheSnapshotAndReturnsTheTrackingId) {
    PushServer server;
    server.set_scenario(PushScenario{}
                            .message(testing::kAccountsEnvelope)
                            .message(testing::kMetricsEnvelope)
                            .messages({testing::kPositionsEnvelope, testing::kOrdersEnvelope}));
    auto result = handshake(server.base_url(), "SID=abc", fast_settings());
    ASSERT_TRUE(result.ok()) << result.error().to_string();

    const AppState& state = result->state;
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.status, "Connected");
    ASSERT_EQ(state.accounts.size(), 2u);
    EXPECT_EQ(state.accounts[0].id, "1001");
    EXPECT_EQ(state.accounts[1].id, "1002");
    ASSERT_TRUE(state.current_account);
    EXPECT_EQ(state.current_account->id, "1001");
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 25000.5);
    ASSERT_EQ(state.positions.size(), 1u);
    EXPECT_EQ(state.positions[0].symbol, "AAPL");
    ASSERT_EQ(state.orders.size(), 1u);
    EXPECT_EQ(state.orders[0].side, "SELL");  // completed by the decoder from the quantity sign

    auto records = server.connections();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(result->tracking_id, records[0].tracking_id);
    EXPECT_EQ(result->tracking_id.size(), 36u);
}

TEST(PushHandshake, UpgradeRequestCarriesUrlQueryAndHeaders) {
    PushServer server;
    server.set_scenario(PushScenario{}.message(testing::kAccountsEnvelope).close());
    const std::string base = server.base_url();
    auto result = handshake(base, "SID=abc; csrf=t0k", fast_settings());
    ASSERT_TRUE(result.ok()) << result.error().to_string();

    auto records = server.connections();
    ASSERT_EQ(records.size(), 1u);
    const PushConnectionRecord& r = records[0];
    EXPECT_EQ(r.path, "/client/connector");
    EXPECT_EQ(r.query,
              "X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket"
              "&X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8"
              "&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false");
    ASSERT_EQ(r.headers.size(), 7u);
    const std::vector<std::pair<std::string, std::string>> fixed(r.headers.begin(), r.headers.end() - 1);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
        {"Cookie", "SID=abc; csrf=t0k"},
        {"Origin", base},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
    };
    EXPECT_EQ(fixed, want);
    EXPECT_EQ(r.headers.back().first, "Sec-WebSocket-Key");
    EXPECT_EQ(r.headers.back().second.size(), 24u);  // 16 bytes in Base64 with padding
    EXPECT_EQ(r.headers.back().second.substr(22), "==");

    // A second connection gets a different key, and an empty cookie text is still sent.
    auto again = handshake(base, "", fast_settings());
    ASSERT_TRUE(again.ok());
    records = server.connections();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[1].headers.back().second, records[0].headers.back().second);
    EXPECT_EQ(records[1].headers.at(1), (std::pair<std::string, std::string>{"Cookie", ""}));
}

TEST(PushHandshake, ServerClosingAfterTheAccountsEndsCollectionAtOnce) {
    PushServer server;
    server.set_scenario(PushScenario{}.message(testing::kAccountsEnvelope).close());
    PushSettings slow = fast_settings();
    slow.accounts_window = 20s;
    slow.snapshot_window = 20s;
    slow.handshake_read_timeout = 20s;
    auto start = Clock::now();
    auto result = handshake(server.base_url(), "", slow);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(result->state.accounts.size(), 2u);
    EXPECT_TRUE(result->state.connected);
}

TEST(PushHandshake, SilentServerGivesAnEmptyConnectedState) {
    PushServer server;
    PushScenario silent;
    silent.send_handshake_frame = false;
    server.set_scenario(silent.silent());
    PushSettings s = fast_settings();
    s.accounts_window = 300ms;
    auto start = Clock::now();
    auto result = handshake(server.base_url(), "", s);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    // The deadline is tested before each read only: at least the window, at most one read timeout more.
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_TRUE(result->state.connected);
    EXPECT_EQ(result->state.status, "Connected");
    EXPECT_TRUE(result->state.accounts.empty());
    EXPECT_FALSE(result->state.current_account);
    EXPECT_EQ(result->tracking_id, "");
}

TEST(PushHandshake, TrackingIdRulesOfTheTwoWindows) {
    const std::string id2 = "11111111-2222-4333-8444-555555555555";
    const std::string id3 = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
    PushServer server;
    // The handshake frame's id is replaced by the id that comes with the accounts (first window);
    // the id of a later frame is ignored (second window), and the quote in that frame still applies.
    server.set_scenario(PushScenario{}
                            .frame("36|" + id2 + "|" + sim::dxtrade::atmosphere_message(testing::kAccountsEnvelope))
                            .frame("36|" + id3 + "|" + sim::dxtrade::atmosphere_message(testing::quote_envelope("AAPL", 1, 2)))
                            .close());
    auto result = handshake(server.base_url(), "", fast_settings());
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result->tracking_id, id2);
    EXPECT_EQ(result->state.quotes.count("AAPL"), 1u);

    // Without an id before the second window, the first one seen there is taken.
    PushScenario late;
    late.send_handshake_frame = false;
    server.set_scenario(late.message(testing::kAccountsEnvelope).frame("36|" + id3 + "|0|X|").frame("36|" + id2 + "|").close());
    auto second = handshake(server.base_url(), "", fast_settings());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->tracking_id, id3);
}

TEST(PushHandshake, ReadsPastNoiseAndWaitsThroughSilentReads) {
    PushServer server;
    // Pings, binary messages, bad parts and reads that time out do not end the first window.
    server.set_scenario(PushScenario{}
                            .ping("hb")
                            .binary("\x01\x02")
                            .frame("1|X")
                            .frame("{not json")
                            .wait(350ms)
                            .message(testing::kAccountsEnvelope)
                            .close());
    auto result = handshake(server.base_url(), "", fast_settings());
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result->state.accounts.size(), 2u);
}

TEST(PushHandshake, DroppedConnectionStillGivesTheStateSoFar) {
    PushServer server;
    server.set_scenario(PushScenario{}.message(testing::kAccountsEnvelope).message(testing::kMetricsEnvelope).drop());
    auto result = handshake(server.base_url(), "", fast_settings());
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result->state.accounts.size(), 2u);
    EXPECT_TRUE(result->state.metrics);
    EXPECT_TRUE(result->state.connected);
}

TEST(PushHandshake, ConnectFailuresCarryTheClientText) {
    PushServer server;
    PushScenario refused;
    refused.reject_status = 403;
    server.set_scenario(refused);
    auto declined = handshake(server.base_url(), "", fast_settings());
    ASSERT_FALSE(declined.ok());
    EXPECT_EQ(declined.error(), Error::websocket("HTTP error: 403 Forbidden"));

    auto scheme = handshake("ftp://127.0.0.1:" + std::to_string(server.port()), "", fast_settings());
    ASSERT_FALSE(scheme.ok());
    EXPECT_EQ(scheme.error().kind(), Error::Kind::WebSocket);
    EXPECT_TRUE(scheme.error().message().starts_with("URL error: ")) << scheme.error().message();

    auto no_host = handshake("http://:80", "", fast_settings());
    ASSERT_FALSE(no_host.ok());
    EXPECT_TRUE(no_host.error().message().starts_with("URL error: ")) << no_host.error().message();

    // A port nobody listens on: the stopped server's.
    const std::string gone = server.base_url();
    server.stop();
    auto refused_tcp = handshake(gone, "", fast_settings());
    ASSERT_FALSE(refused_tcp.ok());
    EXPECT_EQ(refused_tcp.error(), Error::websocket("IO error: Connection refused"));

    auto bad_cookie = handshake(gone, "a\nb", fast_settings());
    ASSERT_FALSE(bad_cookie.ok());
    EXPECT_EQ(bad_cookie.error(), Error::websocket("Failed to build WS request: failed to parse header value"));
}

TEST(PushHandshake, UpgradeOfAnotherPathIsDeclined) {
    PushServer server;
    auto wrong_path = WebSocketConnection::connect(UpgradeRequest{
        "ws://127.0.0.1:" + std::to_string(server.port()) + "/other", {{"Host", "127.0.0.1"}}});
    ASSERT_FALSE(wrong_path.ok());
    EXPECT_EQ(wrong_path.error(), Error::websocket("HTTP error: 404 Not Found"));
}

}  // namespace
}  // namespace quillon::dxtrade
