// The stream thread after the handshake: events in frame order, Tick on silent reads, and the three
// ways it ends (server close, broken connection, receiver gone), always closing the connection.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/streamer.h"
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

// Long enough after the account list for the handshake to have ended (its second window of 300 ms
// and at most one read timeout of 100 ms), so what follows reaches the stream thread.
constexpr auto kAfterHandshake = 900ms;

// Opens the push channel (the scenario's first message is the account list) and starts the stream
// with what follows the account list.
BrokerStreamer::Started start_stream(PushServer& server, PushSettings settings = fast_settings()) {
    auto result = open_push(server.base_url(), "SID=abc", settings);
    EXPECT_THAT(result, IsOk());
    DxTradeStreamer streamer(std::move(result->connection), settings);
    auto started = std::move(streamer).start();
    EXPECT_THAT(started, IsOk());
    return std::move(started).value();
}

// Every event until the channel ends (or the time limit passes), Ticks left out.
std::vector<BrokerEvent> drain(EventReceiver& events, std::chrono::milliseconds limit = 10s) {
    std::vector<BrokerEvent> out;
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto got = events.recv_until(deadline);
        if (got.disconnected || (!got.item && Clock::now() >= deadline)) return out;
        if (got.item && !got.item->is<BrokerEvent::Tick>()) out.push_back(std::move(*got.item));
    }
}

bool client_closed(const PushServer& server) {
    return server.wait_until(
        [](const std::vector<PushConnectionRecord>& r) { return !r.empty() && r.back().client_closed; }, 5s);
}

TEST(PushStream, SendsEventsInFrameOrderAndEndsOnServerClose) {
    PushServer server;
    // The second window of the handshake ends before the stream frames come.
    server.set_scenario(PushScenario{}
                            .message(testing::kAccountsEnvelope)
                            .wait(kAfterHandshake)
                            .messages({testing::quote_envelope("AAA", 1, 2), testing::kPositionsEnvelope,
                                       testing::quote_envelope("BBB", 3, 4)})
                            .frame("36|aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee|" +
                                   sim::dxtrade::atmosphere_message(testing::kOrdersEnvelope))
                            .message(R"({"type":"NEWS","body":{}})")
                            .message(testing::kMetricsEnvelope)
                            .close());
    auto started = start_stream(server);
    auto events = drain(started.events);
    started.worker.join();

    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].as<BrokerEvent::PriceUpdate>().quote.symbol, "AAA");
    EXPECT_EQ(events[1].as<BrokerEvent::Positions>().account_id, "1001");
    EXPECT_EQ(events[2].as<BrokerEvent::PriceUpdate>().quote.symbol, "BBB");
    EXPECT_EQ(events[3].as<BrokerEvent::Orders>().orders.size(), 1u);
    EXPECT_EQ(events[4].as<BrokerEvent::AccountMetrics>().account_id, "1001");
    // The close is announced before the stream ends.
    EXPECT_EQ(events[5].as<BrokerEvent::Connection>().notice,
              (ConnectionNotice{ConnectionState::Lost, 1000, "the web terminal closed the push channel (code 1000)"}));
}

TEST(PushStream, FramesSentBeforeStartWaitForTheStreamThread) {
    PushServer server;
    server.set_scenario(PushScenario{}
                            .message(testing::kAccountsEnvelope)
                            .wait(kAfterHandshake)
                            .message(testing::quote_envelope("EARLY", 1, 2))
                            .close());
    auto result = open_push(server.base_url(), "", fast_settings());
    ASSERT_THAT(result, IsOk());
    // Nobody reads while the quote and the close arrive.
    std::this_thread::sleep_for(kAfterHandshake + 400ms);
    DxTradeStreamer streamer(std::move(result->connection), fast_settings());
    auto started = std::move(streamer).start();
    ASSERT_THAT(started, IsOk());
    auto events = drain(started->events);
    started->worker.join();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].as<BrokerEvent::PriceUpdate>().quote.symbol, "EARLY");
    EXPECT_TRUE(events[1].is<BrokerEvent::Connection>());
}

TEST(PushStream, SilentReadsSendTicksAndPingsSendNothing) {
    PushServer server;
    server.set_scenario(PushScenario{}
                            .message(testing::kAccountsEnvelope)
                            .wait(kAfterHandshake)
                            .ping("p1")
                            .wait(300ms)
                            .message(testing::quote_envelope("LATE", 1, 2))
                            .silent());
    auto started = start_stream(server);
    int ticks = 0;
    std::vector<BrokerEvent> events;
    auto deadline = Clock::now() + 10s;
    while (events.empty() && Clock::now() < deadline) {
        auto got = started.events.recv_until(deadline);
        ASSERT_TRUE(got.item) << "channel ended early";
        if (got.item->is<BrokerEvent::Tick>())
            ++ticks;
        else
            events.push_back(std::move(*got.item));
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].as<BrokerEvent::PriceUpdate>().quote.symbol, "LATE");
    EXPECT_GE(ticks, 2);  // silent reads of 100 ms before and after the ping

    // Dropping the receiver ends the thread at its next Tick, which sends an empty close message.
    { EventReceiver gone = std::move(started.events); }
    started.worker.join();
    ASSERT_TRUE(client_closed(server));
    auto record = server.connections().back();
    EXPECT_FALSE(record.client_close_code);  // no status code, no reason
}

TEST(PushStream, DroppedReceiverEndsTheThreadAtTheNextEvent) {
    PushServer server;
    // Plenty of traffic and never silent long enough for a Tick.
    PushScenario busy;
    busy.message(testing::kAccountsEnvelope).wait(kAfterHandshake);
    for (int i = 0; i < 200; ++i) busy.message(testing::quote_envelope("Q" + std::to_string(i), i, i + 1)).wait(20ms);
    server.set_scenario(busy);
    PushSettings settings = fast_settings();
    settings.stream_read_timeout = 5s;
    auto started = start_stream(server, settings);
    auto first = started.events.recv_until(Clock::now() + 5s);
    ASSERT_TRUE(first.item);
    EXPECT_TRUE(first.item->is<BrokerEvent::PriceUpdate>());
    { EventReceiver gone = std::move(started.events); }
    started.worker.join();
    EXPECT_TRUE(client_closed(server));
    EXPECT_TRUE(server.connections().back().received.empty());  // the client sends no data messages
}

// A message the framing cannot find ends the stream with a notice naming why: what follows it
// cannot be read right, and a quiet stream must not pass for a live one.
TEST(PushStream, UnreadableFramingEndsTheStreamWithANotice) {
    PushServer server;
    server.set_scenario(PushScenario{}
                            .message(testing::kAccountsEnvelope)
                            .wait(kAfterHandshake)
                            .message(testing::quote_envelope("FIRST", 1, 2))
                            .frame(R"({"type":"QUOTE","body":[]})")
                            .message(testing::quote_envelope("NEVER", 1, 2))
                            .silent());
    auto started = start_stream(server);
    auto events = drain(started.events);
    started.worker.join();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].as<BrokerEvent::PriceUpdate>().quote.symbol, "FIRST");
    const ConnectionNotice& notice = events[1].as<BrokerEvent::Connection>().notice;
    EXPECT_EQ(notice.state, ConnectionState::Lost);
    EXPECT_EQ(notice.text,
              R"(the push channel sent a message length that is not a number: "{"type":"QUOTE","body":[]}")");
    EXPECT_TRUE(client_closed(server));
}

TEST(PushStream, BrokenConnectionEndsTheStream) {
    PushServer server;
    server.set_scenario(PushScenario{}
                            .message(testing::kAccountsEnvelope)
                            .wait(kAfterHandshake)
                            .message(testing::quote_envelope("LAST", 1, 2))
                            .drop());
    auto started = start_stream(server);
    auto events = drain(started.events);
    started.worker.join();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].as<BrokerEvent::PriceUpdate>().quote.symbol, "LAST");
    const ConnectionNotice& notice = events[1].as<BrokerEvent::Connection>().notice;
    EXPECT_EQ(notice.state, ConnectionState::Lost);
    EXPECT_THAT(notice.text, ::testing::StartsWith("the web terminal's push channel broke: IO error: "));
}

TEST(PushConnection, ReadThatTimesOutLeavesTheConnectionUsable) {
    PushServer server;
    server.set_scenario(PushScenario{}.message(testing::kAccountsEnvelope).wait(1200ms).frame("after").silent());
    PushSettings settings = fast_settings();
    auto result = open_push(server.base_url(), "", settings);
    ASSERT_THAT(result, IsOk());
    // The handshake leaves its own bound on reads: the read cap, or what was left of its window when
    // its last read began (less than the cap on a slow machine).
    EXPECT_GT(result->connection.read_timeout(), 0ms);
    EXPECT_LE(result->connection.read_timeout(), settings.handshake_read_timeout);
    set_read_timeout(result->connection, 250ms);
    EXPECT_EQ(result->connection.read_timeout(), 250ms);
    // A read that times out leaves the connection usable.
    EXPECT_EQ(result->connection.read().kind, WsRead::Kind::TimedOut);
    set_read_timeout(result->connection, 5s);
    WsRead next = result->connection.read();
    EXPECT_EQ(next.kind, WsRead::Kind::Text);
    EXPECT_EQ(next.data, "after");
    result->connection.close();
    EXPECT_EQ(result->connection.read().kind, WsRead::Kind::Error);
    EXPECT_TRUE(client_closed(server));
}

TEST(PushConnection, LargeMessageSurvivesReadsThatTimeOutHalfway) {
    // 8 MiB arrive in many pieces; reads of 1 ms keep timing out while the message is incomplete.
    std::string big(8 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    PushServer server;
    server.set_scenario(
        PushScenario{}.message(testing::kAccountsEnvelope).wait(kAfterHandshake).frame(big).frame("next").silent());
    auto result = open_push(server.base_url(), "", fast_settings());
    ASSERT_THAT(result, IsOk());
    set_read_timeout(result->connection, 1ms);
    std::vector<std::string> texts;
    auto deadline = Clock::now() + 20s;
    while (texts.size() < 2 && Clock::now() < deadline) {
        WsRead read = result->connection.read();
        ASSERT_TRUE(read.kind == WsRead::Kind::TimedOut || read.kind == WsRead::Kind::Text) << read.data;
        if (read.kind == WsRead::Kind::Text) texts.push_back(std::move(read.data));
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0] == big) << "message of " << texts[0].size() << " bytes differs";
    EXPECT_EQ(texts[1], "next");
}

TEST(PushConnection, MessagePastTheLimitEndsTheConnection) {
    PushServer server;
    server.set_scenario(
        PushScenario{}.message(testing::kAccountsEnvelope).frame(std::string(4096, 'x')).frame("next").silent());
    PushSettings settings = fast_settings();
    settings.connection.max_message_bytes = 1024;
    auto result = open_push(server.base_url(), "", settings);
    ASSERT_THAT(result, IsOk());
    set_read_timeout(result->connection, 5s);
    WsRead read = result->connection.read();
    EXPECT_EQ(read.kind, WsRead::Kind::Error);
    EXPECT_EQ(read.data, "WebSocket protocol error: The WebSocket message exceeded the locally configured limit");
}

}  // namespace
}  // namespace quillon::dxtrade
