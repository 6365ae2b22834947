// The push channel handshake against the simulated web terminal on loopback: what it collects, when
// it stops collecting, the upgrade request the server sees, and how failing to connect reads.
#include <gtest/gtest.h>

#include "dxtrade/streamer.h"
#include "dxtrade/support/canned_server.h"
#include "dxtrade/support/push_fixtures.h"
#include "support/matchers.h"

using quillon::test_support::IsOk;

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
    // The handshake can return here because the account list and then all three parts for the
    // current account, 1001, have come.
    auto result = handshake(server.base_url(), "SID=abc", fast_settings());
    ASSERT_THAT(result, IsOk());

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

    // The scenario sets no id, so the server's own record says which one it gave this connection.
    // 36 is the length of a UUID written with hyphens.
    auto records = server.connections();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(result->tracking_id, records[0].tracking_id);
    EXPECT_EQ(result->tracking_id.size(), 36u);
}

TEST(PushHandshake, UpgradeRequestCarriesUrlQueryAndHeaders) {
    PushServer server;
    // The account list alone is enough for open_push, even with a close right after it. The full
    // handshake fails on the same scenario, as the test of early endings shows.
    server.set_scenario(PushScenario{}.message(testing::kAccountsEnvelope).close());
    const std::string base = server.base_url();
    auto result = open_push(base, "SID=abc; csrf=t0k", fast_settings());
    ASSERT_THAT(result, IsOk());

    auto records = server.connections();
    ASSERT_EQ(records.size(), 1u);
    const PushConnectionRecord& r = records[0];
    EXPECT_EQ(r.path, "/client/connector");
    // The query is compared as it came over the wire, still percent-encoded. The tracking id is 0
    // because the server has not given one yet.
    EXPECT_EQ(r.query,
              "X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket"
              "&X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8"
              "&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false");
    // The count is asserted first because the copy below stops one before the end, which needs a
    // header to be there. The one left out is the key, which differs for each connection and is
    // checked by its shape instead.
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
    // 16 bytes make five groups of three and one byte over: 5 * 4 characters plus a last group of
    // 4, so 24, of which the final two are padding.
    EXPECT_EQ(r.headers.back().second.size(), 24u);  // 16 bytes in Base64 with padding
    EXPECT_EQ(r.headers.back().second.substr(22), "==");

    // A second connection gets a different key, and an empty cookie text is still sent.
    auto again = open_push(base, "", fast_settings());
    ASSERT_THAT(again, IsOk());
    // The earlier records are a copy taken before the second connection, so they have to be
    // fetched again.
    records = server.connections();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[1].headers.back().second, records[0].headers.back().second);
    EXPECT_EQ(records[1].headers.at(1), (std::pair<std::string, std::string>{"Cookie", ""}));
}

// Settings where only the windows can end collection early: every read could wait 20 s.
PushSettings long_reads(std::chrono::milliseconds accounts_window, std::chrono::milliseconds snapshot_window) {
    PushSettings s = fast_settings();
    // The read limit is far above the time bounds the tests assert, so a handshake that sat out a
    // whole read instead of cutting it to what is left of the window would fail them.
    s.handshake_read_timeout = 20s;
    s.accounts_window = accounts_window;
    s.snapshot_window = snapshot_window;
    return s;
}

TEST(PushHandshake, CompleteSnapshotEndsTheWindowInAnyOrder) {
    using testing::kMetricsEnvelope, testing::kOrdersEnvelope, testing::kPositionsEnvelope, testing::kAccountsEnvelope;
    // The quote belongs to no part of the snapshot. It is sent after each scenario to show where
    // the handshake stopped reading.
    const std::string quote = testing::quote_envelope("AAPL", 1, 2);
    const std::string empty_orders = R"({"type":"ORDERS","accountId":"1001","body":[]})";
    const std::string other_account_orders = R"({"type":"ORDERS","accountId":"1002","body":[]})";
    struct Case {
        const char* name;
        PushScenario scenario;
        // How many orders the state should hold afterwards: 1 where the filled list is sent, 0
        // where the current account's list is empty.
        std::size_t orders;
    };
    std::vector<Case> cases;
    cases.push_back({"metrics, positions, orders",
                     PushScenario{}
                         .message(kAccountsEnvelope)
                         .message(kMetricsEnvelope)
                         .message(kPositionsEnvelope)
                         .message(kOrdersEnvelope),
                     1});
    cases.push_back({"orders, then positions and metrics in one frame",
                     PushScenario{}
                         .message(kAccountsEnvelope)
                         .message(kOrdersEnvelope)
                         .messages({kPositionsEnvelope, kMetricsEnvelope}),
                     1});
    // Here the positions stand before the account list in the same frame, so they are met before
    // the current account is known and must still count towards the snapshot.
    cases.push_back(
        {"all with the account list",
         PushScenario{}.messages({kPositionsEnvelope, kAccountsEnvelope, kOrdersEnvelope, kMetricsEnvelope}), 1});
    // An empty list counts; another account's list does not.
    cases.push_back({"empty orders after another account's",
                     PushScenario{}
                         .message(kAccountsEnvelope)
                         .message(other_account_orders)
                         .message(kPositionsEnvelope)
                         .message(kMetricsEnvelope)
                         .wait(300ms)
                         .message(empty_orders),
                     0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushServer server;
        // What follows the snapshot stays on the connection for the stream.
        server.set_scenario(c.scenario.message(quote).silent());
        const auto start = Clock::now();
        auto result = handshake(server.base_url(), "", long_reads(20s, 20s));
        ASSERT_THAT(result, IsOk());
        // Both windows and each read allow 20 s, so an end within 5 s can only come from the
        // snapshot being complete.
        EXPECT_LT(Clock::now() - start, 5s);
        const AppState& state = result->state;
        EXPECT_TRUE(state.connected);
        ASSERT_TRUE(state.metrics);
        EXPECT_EQ(state.metrics->equity, 25000.5);
        EXPECT_EQ(state.positions.size(), 1u);
        EXPECT_EQ(state.orders.size(), c.orders);
        // The quote must not be in the state: had the handshake read on and applied it, the stream
        // started below would never deliver it.
        EXPECT_EQ(state.quotes.count("AAPL"), 0u);

        // Only the connection is moved out of the result. The stream goes on reading where the
        // handshake stopped, so the quote must be its to deliver.
        auto started = std::move(DxTradeStreamer(std::move(result->connection), fast_settings())).start();
        ASSERT_THAT(started, IsOk());
        bool quoted = false;
        // One fixed deadline for the whole loop: other events that come before the quote are
        // passed over without gaining it more time.
        const auto deadline = Clock::now() + 5s;
        while (!quoted) {
            auto got = started->events.recv_until(deadline);
            // Without an item there is nothing more to wait for; the loop ends with quoted still
            // false and the check below reports it.
            if (!got.item) break;
            quoted = got.item->is<BrokerEvent::PriceUpdate>();
        }
        EXPECT_TRUE(quoted) << "the quote after the snapshot reaches the stream";
        { EventReceiver gone = std::move(started->events); }
        // The scope above destroys the receiver before this join. The channel is silent and not
        // closed, so the worker has to stop because nobody receives its events any more; joining
        // first could wait without end.
        started->worker.join();
    }
}

TEST(PushHandshake, ChannelEndingBeforeTheSnapshotFails) {
    struct Case {
        const char* name;
        PushScenario scenario;
        std::string error;
    };
    // The text lists all three parts even when some have come: the last case has sent the metrics
    // and still expects it. A close and a plain drop of the connection read the same.
    const std::string closed = "push channel closed before the positions, orders and metrics of 1001 arrived";
    std::vector<Case> cases;
    // Metrics without an account list do not finish the first window, so the error names the
    // account list and not the snapshot.
    cases.push_back({"close before the account list", PushScenario{}.message(testing::kMetricsEnvelope).close(),
                     "push channel closed before the account list arrived"});
    cases.push_back(
        {"close after the account list", PushScenario{}.message(testing::kAccountsEnvelope).close(), closed});
    cases.push_back({"drop after the metrics",
                     PushScenario{}.message(testing::kAccountsEnvelope).message(testing::kMetricsEnvelope).drop(),
                     closed});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushServer server;
        server.set_scenario(c.scenario);
        const auto start = Clock::now();
        auto result = handshake(server.base_url(), "", long_reads(20s, 20s));
        // With windows and reads of 20 s, this bound shows that the end of the channel is reported
        // at once and not waited out.
        EXPECT_LT(Clock::now() - start, 5s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), Error::websocket(c.error));
    }
}

TEST(PushHandshake, WindowsAreUpperBoundsEvenForLongReads) {
    // No account list: the first window's end is the end, however long one read could wait.
    PushServer server;
    PushScenario silent;
    // Without this the server would open with its handshake frame; now the channel carries nothing
    // at all after the upgrade.
    silent.send_handshake_frame = false;
    server.set_scenario(silent.silent());
    auto start = Clock::now();
    // The first window is 400 ms and a read may take 20 s, so the read has to be shortened to the
    // window.
    auto none = handshake(server.base_url(), "", long_reads(400ms, 20s));
    auto took = Clock::now() - start;
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), Error::websocket("no account list received from the push channel within 0.4 s"));
    // The lower bound shows that the window was really waited out, the upper one that neither the
    // 20 s read nor the second window was.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);

    // A snapshot without orders: after the second window the connect fails naming what is missing,
    // rather than show the part that came as the account's whole picture.
    server.set_scenario(PushScenario{}
                            .message(testing::kAccountsEnvelope)
                            .message(testing::kMetricsEnvelope)
                            .message(testing::kPositionsEnvelope)
                            .silent());
    start = Clock::now();
    // The limits are swapped: the account list ends the first window early, and the 400 ms now
    // bound the wait for the snapshot.
    auto partial = handshake(server.base_url(), "", long_reads(20s, 400ms));
    took = Clock::now() - start;
    ASSERT_FALSE(partial.has_value());
    // Unlike the text for a closed channel, this one names only what is missing. Metrics and
    // positions came, so it says orders alone.
    EXPECT_EQ(partial.error(), Error::websocket("the terminal sent no orders for 1001 within 0.4 s; try again, or "
                                                "raise [broker] snapshot_timeout_s"));
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
}

TEST(PushHandshake, DrippingChannelEndsAtTheAccountsWindow) {
    // After a proper upgrade the channel drips a frame a byte every 50 ms: reads keep getting bytes,
    // never a whole message, and the window still ends the wait.
    std::string frame = std::string("\x81\x7e\x01\x00", 4) + std::string(256, 'x');
    // The frame header is 81, a final text frame, then 7e, which announces a 16-bit length, then
    // 01 00, which is 256. With the payload that is 260 bytes, or 13 s at 50 ms each. The header's
    // length of 4 is given explicitly because its last byte is zero and would otherwise end the
    // string early.
    testing::CannedServer server(frame, testing::CannedServer::Drip{50ms, /*after_upgrade=*/true});
    const auto start = Clock::now();
    auto none = handshake("http://127.0.0.1:" + std::to_string(server.port()), "", long_reads(400ms, 20s));
    const auto took = Clock::now() - start;
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), Error::websocket("no account list received from the push channel within 0.4 s"));
    EXPECT_GE(took, 400ms);
    // The message would be whole only after 13 s, so this bound fails if arriving bytes are
    // allowed to prolong the wait.
    EXPECT_LT(took, 3s);
}

TEST(PushHandshake, TrackingIdRulesOfTheTwoWindows) {
    const std::string id2 = "11111111-2222-4333-8444-555555555555";
    const std::string id3 = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
    // These go out last in both scenarios. They complete the snapshot and so end the second
    // window, which places the id frames sent between the account list and them inside that
    // window.
    const std::vector<std::string> snapshot{testing::kMetricsEnvelope, testing::kPositionsEnvelope,
                                            testing::kOrdersEnvelope};
    PushServer server;
    // The handshake frame's id is replaced by the id that comes with the accounts (first window);
    // the id of a later frame is ignored (second window), and the quote in that frame still applies.
    server.set_scenario(
        PushScenario{}
            .frame("36|" + id2 + "|" + sim::dxtrade::atmosphere_message(testing::kAccountsEnvelope))
            .frame("36|" + id3 + "|" + sim::dxtrade::atmosphere_message(testing::quote_envelope("AAPL", 1, 2)))
            .messages(snapshot)
            .silent());
    auto result = handshake(server.base_url(), "", fast_settings());
    ASSERT_THAT(result, IsOk());
    // The number before each bar is the length of the text after it, 36 for an id. The first frame
    // carries id2 and the account list together, so id2 still belongs to the first window, while
    // id3 comes after the list.
    EXPECT_EQ(result->tracking_id, id2);
    EXPECT_EQ(result->state.quotes.count("AAPL"), 1u);

    // Without an id before the second window, the first one seen there is taken.
    PushScenario late;
    // With no handshake frame, and an account list sent without an id, the first window ends with
    // none known.
    late.send_handshake_frame = false;
    server.set_scenario(
        late.message(testing::kAccountsEnvelope).frame("36|" + id3).frame("36|" + id2).messages(snapshot).silent());
    auto second = handshake(server.base_url(), "", fast_settings());
    ASSERT_THAT(second, IsOk());
    // id2 follows id3 in the same window and does not replace it: once an id is held, the second
    // window keeps it.
    EXPECT_EQ(second->tracking_id, id3);
}

TEST(PushHandshake, ReadsPastNoiseAndWaitsThroughSilentReads) {
    PushServer server;
    // Pings, binary messages, bad parts and reads that time out do not end the first window.
    server.set_scenario(PushScenario{}
                            .ping("hb")
                            .binary("\x01\x02")
                            .frame("1|X")
                            .frame("9|{not json")
                            .wait(350ms)
                            .message(testing::kAccountsEnvelope)
                            .close());
    // Both bad parts have a correct length, 1 for "X" and 9 for "{not json", so it is their
    // content that has to be skipped. open_push is used because the scenario closes after the
    // account list, with no snapshot to collect.
    auto result = open_push(server.base_url(), "", fast_settings());
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->state.accounts.size(), 2u);
}

TEST(PushHandshake, ConnectFailuresCarryTheClientText) {
    PushServer server;
    PushScenario refused;
    // The server answers the upgrade with this status instead of 101, and the error carries the
    // status with its reason phrase.
    refused.reject_status = 403;
    server.set_scenario(refused);
    auto declined = handshake(server.base_url(), "", fast_settings());
    ASSERT_FALSE(declined.has_value());
    EXPECT_EQ(declined.error(), Error::websocket("HTTP error: 403 Forbidden"));

    // Only http and https are turned into their WebSocket schemes. ftp stays as it is and the
    // client rejects the URL, although a server does listen on that port.
    auto scheme = handshake("ftp://127.0.0.1:" + std::to_string(server.port()), "", fast_settings());
    ASSERT_FALSE(scheme.has_value());
    EXPECT_EQ(scheme.error().kind(), Error::Kind::WebSocket);
    EXPECT_TRUE(scheme.error().message().starts_with("URL error: ")) << scheme.error().message();

    // A port with an empty host before it is refused as a URL as well.
    auto no_host = handshake("http://:80", "", fast_settings());
    ASSERT_FALSE(no_host.has_value());
    EXPECT_TRUE(no_host.error().message().starts_with("URL error: ")) << no_host.error().message();

    // A port nobody listens on: the stopped server's.
    const std::string gone = server.base_url();
    // The address is saved first and the server then stopped, so the port was valid a moment ago
    // and now refuses connections.
    server.stop();
    auto refused_tcp = handshake(gone, "", fast_settings());
    ASSERT_FALSE(refused_tcp.has_value());
    EXPECT_EQ(refused_tcp.error(), Error::websocket("IO error: Connection refused"));

    // The address is still the dead one, yet the error is about the header: the request is built,
    // and its values checked, before any connection is tried.
    auto bad_cookie = handshake(gone, "a\nb", fast_settings());
    ASSERT_FALSE(bad_cookie.has_value());
    EXPECT_EQ(bad_cookie.error(), Error::websocket("Failed to build WS request: failed to parse header value"));
}

TEST(PushHandshake, UpgradeOfAnotherPathIsDeclined) {
    PushServer server;
    // This goes to the client directly because the handshake adds /client/connector to the base
    // URL itself and could not ask for just another path.
    auto wrong_path = WebSocketConnection::connect(
        UpgradeRequest{"ws://127.0.0.1:" + std::to_string(server.port()) + "/other", {{"Host", "127.0.0.1"}}});
    ASSERT_FALSE(wrong_path.has_value());
    EXPECT_EQ(wrong_path.error(), Error::websocket("HTTP error: 404 Not Found"));
}

}  // namespace
}  // namespace quillon::dxtrade
