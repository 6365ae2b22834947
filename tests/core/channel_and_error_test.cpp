// The event channel's disconnect rules, the error display texts and the interface defaults.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "broker.h"
#include "event_channel.h"
#include "support/matchers.h"

using quillon::test_support::IsOk;

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Two senders feed one channel, and the order of the steps matters: events come out in the order
// sent, an empty channel with a live sender gives neither item nor disconnect, and the disconnect
// appears once the last sender is gone and the queue is drained.
TEST(EventChannel, DeliversInOrderThenReportsDisconnectAfterLastSender) {
    auto [tx, rx] = make_event_channel();
    {
        // This copy dies at the closing brace while tx lives on, so the empty read further down
        // must not report a disconnect.
        EventSender second = tx;
        ASSERT_TRUE(tx.send(BrokerEvent::AccountSwitched{"A"}));
        ASSERT_TRUE(second.send(BrokerEvent::Tick{}));
    }
    auto first = rx.try_recv();
    ASSERT_TRUE(first.item);
    EXPECT_EQ(first.item->as<BrokerEvent::AccountSwitched>().account_id, "A");
    EXPECT_TRUE(rx.try_recv().item->is<BrokerEvent::Tick>());
    auto empty = rx.try_recv();
    EXPECT_FALSE(empty.item);
    EXPECT_FALSE(empty.disconnected) << "one sender is still alive";

    // The deadline is an absolute steady_clock time. Reaching it must look different from the end
    // of the channel, so a caller can go on waiting.
    auto timed_out = rx.recv_until(std::chrono::steady_clock::now() + 20ms);
    EXPECT_FALSE(timed_out.item);
    EXPECT_FALSE(timed_out.disconnected);

    // The closure now holds the last sender, and its destruction when the thread ends is what
    // closes the channel.
    std::thread producer([sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        (void)sender.send(BrokerEvent::Tick{});
    });
    auto got = rx.recv_until(std::chrono::steady_clock::now() + 5s);
    EXPECT_TRUE(got.item);
    // The wait must end through the disconnect: had it run into its 5 s deadline, disconnected
    // would be false, as in the 20 ms case above.
    auto end = rx.recv_until(std::chrono::steady_clock::now() + 5s);
    producer.join();
    EXPECT_FALSE(end.item);
    EXPECT_TRUE(end.disconnected);
    // The end state lasts, so a read without a deadline returns instead of blocking.
    EXPECT_TRUE(rx.recv().disconnected);
}

TEST(EventChannel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_event_channel();
    EXPECT_TRUE(tx.send(BrokerEvent::Tick{}));
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send(BrokerEvent::Tick{}));
    // A copy taken after the receiver has gone must not revive the channel.
    EventSender copy = tx;
    EXPECT_FALSE(copy.send(BrokerEvent::Tick{}));
}

TEST(ErrorText, EveryKind) {
    struct Case {
        Error error;
        const char* text;
    };
    // For the guard, the optional flag is part of the text: nullopt prints None, and false and
    // true print Some(...).
    const Case cases[] = {
        {Error::config("x"), "config error: x"},
        {Error::login("x"), "login failed: x"},
        {Error::http("x"), "HTTP error: x"},
        {Error::websocket("x"), "WebSocket error: x"},
        {Error::json("x"), "JSON error: x"},
        {Error::io("x"), "IO error: x"},
        {Error::live_account_guard("U1", std::nullopt),
         "live account guard: account U1 is not a paper account (paperMoney=None). "
         "Set allow_live = true to trade on live accounts."},
        {Error::live_account_guard("U1", false),
         "live account guard: account U1 is not a paper account (paperMoney=Some(false)). "
         "Set allow_live = true to trade on live accounts."},
        {Error::live_account_guard("U1", true),
         "live account guard: account U1 is not a paper account (paperMoney=Some(true)). "
         "Set allow_live = true to trade on live accounts."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// An adapter that provides only the required operations.
class MinimalHandle : public BrokerHandle {
public:
    // The class compiles as long as the remaining operations have defaults, so a new pure virtual
    // in BrokerHandle breaks the build here.
    Result<OrderOutcome> place_order(const OrderRequest&) override { return OrderOutcome{}; }
    Result<OrderOutcome> cancel_order(const Order&) override { return OrderOutcome{}; }
    Result<OrderOutcome> close_position(const PositionCloseRequest&) override { return OrderOutcome{}; }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view) override { return std::vector<SymbolSuggest>{}; }
    Result<Instrument> get_instrument_info(std::string_view) override { return Instrument{}; }
    Result<void> switch_account(std::string_view) override { return {}; }
    std::string broker_name() const override { return "minimal"; }
    BrokerCapabilities capabilities() const override { return {}; }
};

TEST(BrokerHandleDefaults, AreHarmlessOrSayUnsupported) {
    MinimalHandle h;
    EXPECT_THAT(h.subscribe_quotes({"AAPL"}), IsOk());
    EXPECT_TRUE(h.get_positions()->empty());
    EXPECT_TRUE(h.get_orders()->empty());
    EXPECT_THAT(h.request_order_history(0, 1), IsOk());
    // The unsupported locate calls return an error of the HTTP kind, which puts "HTTP error: "
    // before the message.
    for (auto r : {h.request_short_locate("AAPL", 100), h.accept_short_locate("L"), h.decline_short_locate("L")}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), "HTTP error: Short locate not supported");
    }
    // The preview defaults use the Config kind instead, and the whole Error is compared.
    const Error unsupported = Error::config("Dry run not supported");
    EXPECT_EQ(h.preview_order(OrderRequest{}).error(), unsupported);
    EXPECT_EQ(h.preview_cancel(Order{}).error(), unsupported);
    EXPECT_EQ(h.preview_close(PositionCloseRequest{}).error(), unsupported);
    // Called twice because a repeated disconnect must do no harm.
    h.disconnect();
    h.disconnect();
}

}  // namespace
}  // namespace quillon
