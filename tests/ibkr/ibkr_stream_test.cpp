// The IBKR event threads against the simulated TWS: position polls, order updates, fills and P&L
// metrics with their account ids (also across switch_account), the order stream's pairing of
// statuses with open orders, and how the threads stop (disconnect, dropped receiver).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diag.h"
#include "ibkr/handle.h"
#include "ibkr/ibkr.h"
#include "ibkr/streamer.h"
#include "support/order_requests.h"
#include "tws/tws_server.h"

namespace quillon::ibkr {
namespace {

using namespace std::chrono_literals;
using sim::tws::StatusTiming;
using sim::tws::TwsContractDetails;
using sim::tws::TwsOrder;
using sim::tws::TwsPosition;
using sim::tws::TwsScenario;
using sim::tws::TwsServer;

constexpr IbkrTimeouts kStreamTimeouts{5000ms, 2000ms};
constexpr StreamSettings kFast{2, 20ms, 5ms};

// Collects the diagnostic lines until destroyed, so the exit lines of threads that are still
// running can be waited for.
class LineCapture {
public:
    std::string text() const { return capture_.text(); }
    bool wait_for(const std::string& piece, std::chrono::milliseconds timeout = 5s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text().find(piece) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    diag::Capture capture_;
};

TwsPosition position(std::string account, long long con_id, std::string symbol, double size) {
    TwsPosition p;
    p.account = std::move(account);
    p.contract.con_id = con_id;
    p.contract.symbol = std::move(symbol);
    p.position = size;
    p.avg_cost = 10;
    return p;
}

TwsOrder book_order(long long id, std::string account) {
    TwsOrder o;
    o.order_id = id;
    o.contract.con_id = 265598;
    o.contract.symbol = "AAPL";
    o.total_quantity = 100;
    o.lmt_price = 150;
    o.account = std::move(account);
    o.filled = 40;
    o.avg_fill_price = 149.5;
    return o;
}

std::vector<std::string> order_ids(const std::vector<Order>& orders) {
    std::vector<std::string> out;
    for (const Order& o : orders) out.push_back(o.orderId.value_or("?"));
    return out;
}

// Two paper accounts with a position each, account values and P&L for the first, an order book.
TwsScenario two_accounts() {
    TwsScenario s;
    s.managed_accounts = {"DU111", "DU222"};
    s.positions = {position("DU111", 265598, "AAPL", 10), position("DU222", 272093, "MSFT", -5)};
    s.account_summary = {{"DU111", "NetLiquidation", "100000", "USD"}, {"DU111", "SettledCash", "7", "USD"}};
    s.pnl["DU111"] = {12.5, -3.0, std::nullopt};
    s.pnl_interval = 50ms;
    for (const auto& [id, symbol] : {std::pair<int64_t, const char*>{265598, "AAPL"}, {272093, "MSFT"}}) {
        TwsContractDetails d;  // orders name their contract by id
        d.contract.con_id = id;
        d.contract.symbol = symbol;
        s.contract_details.push_back(d);
    }
    return s;
}

// One connected, started session on a fresh simulator.
struct Session {
    explicit Session(TwsScenario scenario, const StreamSettings& settings = kFast, bool master = true)
        : server(std::move(scenario)) {
        EXPECT_FALSE(server.start(0));
        Config c;
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = "127.0.0.1:" + std::to_string(server.port());
        auto connected = connect(c, kStreamTimeouts);
        if (!connected) {
            ADD_FAILURE() << connected.error().to_string();
            return;
        }
        state = std::move(connected->state);
        handle = std::static_pointer_cast<IbkrHandle>(connected->handle);
        // TWS sends an order's updates to its owner and to the master client only: the session's
        // client is the master here, so it hears of the orders the tests put in the book.
        const int client_id = handle->client().value()->client_id();
        if (master) server.update([client_id](TwsScenario& book) { book.master_client_id = client_id; });
        auto* streamer = dynamic_cast<IbkrStreamer*>(connected->streamer.get());
        auto started = std::move(*streamer).start(settings);
        events.emplace(std::move(started->events));
        worker = std::move(started->worker);
    }
    ~Session() {
        if (handle) handle->disconnect();
        if (worker.joinable()) worker.join();
        // Every thread must be gone before the simulator is: the channel disconnects with the last sender.
        if (events) wait_disconnected();
    }

    // The next event of type T that satisfies `match`, skipping the others.
    template <class T>
    std::optional<T> next(
        const std::function<bool(const T&)>& match = [](const T&) { return true; },
        std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto got = events->recv_until(deadline);
            if (!got.item) return std::nullopt;
            if (got.item->is<T>() && match(got.item->as<T>())) return got.item->as<T>();
        }
    }
    std::optional<BrokerEvent::OrderUpdates> next_order() { return next<BrokerEvent::OrderUpdates>(); }

    // Applies every event to `state` until none has come for `quiet`.
    void apply_until_quiet(std::chrono::milliseconds quiet = 500ms) {
        for (;;) {
            auto got = events->recv_until(std::chrono::steady_clock::now() + quiet);
            if (!got.item) return;
            state.apply(std::move(*got.item));
        }
    }

    bool wait_disconnected(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto got = events->recv_until(deadline);
            if (got.disconnected) return true;
            if (!got.item) return false;
        }
    }

    TwsServer server;
    AppState state;  // as connect loaded it
    std::shared_ptr<IbkrHandle> handle;
    std::optional<EventReceiver> events;
    std::thread worker;
};

TEST(IbkrStreamE2e, EachThreadSendsForItsAccountAlsoAfterSwitchAccount) {
    Session s(two_accounts());
    ASSERT_TRUE(s.handle);

    auto poll = s.next<BrokerEvent::Positions>();
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->account_id, "DU111");
    ASSERT_EQ(poll->positions.size(), 1u);
    EXPECT_EQ(poll->positions[0].symbol, "AAPL");

    // Account values with the P&L laid over them: no realized P&L reads as 0, settled funds go.
    auto metrics = s.next<BrokerEvent::AccountMetrics>();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->account_id, "DU111");
    EXPECT_EQ(metrics->metrics.netLiquidation, 100000);
    EXPECT_EQ(metrics->metrics.openPl, -3.0);
    EXPECT_EQ(metrics->metrics.dayClosedPl, 0.0);
    EXPECT_EQ(metrics->metrics.dayNetPl, 12.5);
    EXPECT_FALSE(metrics->metrics.settledFunds);
    EXPECT_FALSE(metrics->metrics.dayOpenPl);

    auto placed = s.handle->place_order(order_request("AAPL", "BUY", 3, "LIMIT", 101.5, "DAY"));
    ASSERT_TRUE(placed) << placed.error().to_string();
    auto order = s.next_order();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->account_id, "DU111");
    ASSERT_EQ(order->orders.size(), 1u);
    EXPECT_EQ(order->orders[0].instrument, "AAPL");

    ASSERT_TRUE(s.handle->switch_account("DU222"));
    auto switched_poll = s.next<BrokerEvent::Positions>([](const auto& e) { return e.account_id != "DU111"; });
    ASSERT_TRUE(switched_poll);
    EXPECT_EQ(switched_poll->account_id, "DU222");
    ASSERT_EQ(switched_poll->positions.size(), 1u);
    EXPECT_EQ(switched_poll->positions[0].symbol, "MSFT");

    // After the switch the order stream lists the new account's orders only.
    s.server.update([](TwsScenario& book) {
        book.open_orders.push_back(book_order(77, "DU222"));
        book.open_orders.push_back(book_order(78, "DU111"));
    });
    ASSERT_TRUE(s.server.push_order(77));
    ASSERT_TRUE(s.server.push_order(78));
    auto switched_order = s.next_order();
    ASSERT_TRUE(switched_order);
    EXPECT_EQ(switched_order->account_id, "DU222");
    EXPECT_EQ(order_ids(switched_order->orders), (std::vector<std::string>{"77"}));
    EXPECT_FALSE(s.next<BrokerEvent::OrderUpdates>([](const auto& e) { return e.orders[0].orderId == "78"; }, 300ms))
        << "an order of the account no longer selected";

    // P&L stays with the account of connect time.
    for (int i = 0; i < 2; ++i) {
        auto later = s.next<BrokerEvent::AccountMetrics>();
        ASSERT_TRUE(later);
        EXPECT_EQ(later->account_id, "DU111");
    }
}

TEST(IbkrStreamE2e, StatusesWaitForTheirOpenOrderAndAFillIsReportedWithItsPosition) {
    TwsScenario scenario = two_accounts();
    scenario.pnl.clear();                                  // only order events and polls
    Session s(scenario, StreamSettings{1000, 20ms, 5ms});  // no position poll during the test
    ASSERT_TRUE(s.handle);

    // A status with no open order known to the stream: nothing; the open order then carries it.
    s.server.update([](TwsScenario& book) {
        book.open_orders = {book_order(7, "DU111")};
        book.open_orders[0].status = "PreSubmitted";
        book.open_orders[0].filled = 60;
        book.open_orders[0].avg_fill_price = 149.25;
    });
    ASSERT_TRUE(s.server.push_order_status(7));
    s.server.update([](TwsScenario& book) {
        book.open_orders[0].status = "Submitted";  // the open order's own state says otherwise
        book.open_orders[0].filled = 0;
    });
    ASSERT_TRUE(s.server.push_open_order(7));
    auto first = s.next_order();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->orders.size(), 1u);
    EXPECT_EQ(first->orders[0].orderId, "7");
    EXPECT_EQ(first->orders[0].status, "PENDING");
    EXPECT_EQ(first->orders[0].filledQuantity, 60);
    EXPECT_EQ(first->orders[0].averagePrice, 149.25);

    // A newer open order replaces the older one; the next status combines with it. Each event
    // carries the changed order only.
    s.server.update([](TwsScenario& book) { book.open_orders[0].lmt_price = 151; });
    ASSERT_TRUE(s.server.push_open_order(7));
    auto replaced = s.next_order();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->orders[0].limitPrice, 151);
    EXPECT_EQ(replaced->orders[0].filledQuantity, 60);  // still the stored status
    ASSERT_TRUE(s.server.push_open_order(7));           // told again: no change, no event
    s.server.update([](TwsScenario& book) { book.open_orders[0].filled = 70; });
    ASSERT_TRUE(s.server.push_order_status(7));
    auto status = s.next_order();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->orders[0].limitPrice, 151);
    EXPECT_EQ(status->orders[0].filledQuantity, 70);

    // The last 30 fill: the execution with its commission, the order finished with its figures,
    // and the position at once, not at the next poll.
    ASSERT_TRUE(s.server.fill_order(7, 30, 150));
    std::optional<Fill> fill;
    std::optional<Order> filled;
    std::optional<BrokerEvent::Positions> positions;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while ((!fill || !fill->commission || !filled || !positions) && std::chrono::steady_clock::now() < deadline) {
        auto got = s.events->recv_until(deadline);
        if (!got.item) break;
        if (got.item->is<BrokerEvent::Fills>()) fill = got.item->as<BrokerEvent::Fills>().fills.at(0);
        if (got.item->is<BrokerEvent::OrderUpdates>()) filled = got.item->as<BrokerEvent::OrderUpdates>().orders.at(0);
        if (got.item->is<BrokerEvent::Positions>()) positions = got.item->as<BrokerEvent::Positions>();
    }
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->order_id, "7");
    EXPECT_EQ(fill->account, "DU111");
    EXPECT_EQ(fill->side, "BUY");
    EXPECT_EQ(fill->quantity, 30);
    EXPECT_EQ(fill->price, 150);
    EXPECT_EQ(fill->commission, 1.0);
    EXPECT_EQ(fill->commission_currency, "USD");
    EXPECT_TRUE(fill->time);
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->status, "FILLED");
    EXPECT_EQ(filled->finalStatus, true);
    EXPECT_EQ(filled->filledQuantity, 100);
    EXPECT_EQ(filled->remainingQuantity, 0);
    ASSERT_TRUE(positions) << "the fill refreshes the positions at once";
    EXPECT_EQ(positions->positions.at(0).quantity, 40);  // 10 held and 30 bought
}

TEST(IbkrStreamE2e, OrderUpdatesKeepTheListWholeAndFinishedOrdersApart) {
    TwsScenario scenario = two_accounts();
    scenario.pnl.clear();
    // Two orders in the connect snapshot; the other account's one is left out, as at connect.
    scenario.open_orders = {book_order(7, "DU111"), book_order(8, "DU222")};
    Session s(scenario, StreamSettings{1000, 20ms, 5ms});  // no position poll during the test
    ASSERT_TRUE(s.handle);
    const auto ids = order_ids;
    ASSERT_EQ(ids(s.state.orders), (std::vector<std::string>{"7"}));
    EXPECT_EQ(s.state.orders[0].filledQuantity, 40) << "the snapshot's status of order 7";

    auto placed = s.handle->place_order(order_request("MSFT", "BUY", 3, "LIMIT", 101.5, "DAY"));
    ASSERT_TRUE(placed) << placed.error().to_string();
    auto event = s.next_order();
    ASSERT_TRUE(event);
    ASSERT_EQ(ids(event->orders), (std::vector<std::string>{"9"}));
    EXPECT_EQ(event->orders[0].quantity, 3);  // the placed order as TWS reports it back
    EXPECT_EQ(event->orders[0].limitPrice, 101.5);
    EXPECT_EQ(event->orders[0].cancellable, true) << "placed by this connection";
    s.apply_until_quiet();
    EXPECT_EQ(ids(s.state.orders), (std::vector<std::string>{"7", "9"}));
    EXPECT_EQ(s.state.orders[0].cancellable, false) << "placed by API client 0";

    // A query during streaming replays every open order on the stream: nothing changes.
    auto queried = s.handle->get_orders();
    ASSERT_TRUE(queried);
    EXPECT_EQ(ids(*queried), (std::vector<std::string>{"7", "9"}));
    EXPECT_FALSE(s.next<BrokerEvent::OrderUpdates>({}, 300ms)) << "orders told again are no change";

    // Finished orders leave the working list for the finished one, with their final figures.
    ASSERT_TRUE(s.server.fill_order(7, 60, 150));
    s.apply_until_quiet();
    EXPECT_EQ(ids(s.state.orders), (std::vector<std::string>{"9"}));
    ASSERT_EQ(ids(s.state.finished_orders), (std::vector<std::string>{"7"}));
    EXPECT_EQ(s.state.finished_orders[0].status, "FILLED");
    EXPECT_EQ(s.state.finished_orders[0].filledQuantity, 100);
    ASSERT_TRUE(s.handle->cancel_order(order_with_id("9", "DU111")));
    s.apply_until_quiet();
    EXPECT_TRUE(s.state.orders.empty());
    EXPECT_EQ(ids(s.state.finished_orders), (std::vector<std::string>{"7", "9"}));
    EXPECT_EQ(s.state.finished_orders[1].status, "CANCELLED");
}

TEST(IbkrStreamE2e, OrdersEnteredByHandAndOfOtherClientsKeepTheirIdentity) {
    TwsScenario scenario = two_accounts();
    scenario.pnl.clear();
    // Entered by hand in TWS: order id 0 for both, told apart by their permanent ids. The first
    // one's status comes before its open order, the second has no status.
    TwsOrder by_hand = book_order(0, "DU111");
    by_hand.perm_id = 9001;
    by_hand.status_timing = StatusTiming::BeforeOpenOrder;
    TwsOrder by_hand_too = book_order(0, "DU111");
    by_hand_too.perm_id = 9002;
    by_hand_too.status_timing = StatusTiming::Never;
    // Two other API clients that each counted to order id 5.
    TwsOrder first_client = book_order(5, "DU111");
    first_client.client_id = 1;
    first_client.perm_id = 9003;
    TwsOrder second_client = first_client;
    second_client.client_id = 2;
    second_client.perm_id = 9004;
    second_client.filled = 10;
    scenario.open_orders = {by_hand, by_hand_too, first_client, second_client};
    Session s(scenario, StreamSettings{1000, 20ms, 5ms});
    ASSERT_TRUE(s.handle);

    const auto& snapshot = s.state.orders;
    ASSERT_EQ(order_ids(snapshot), (std::vector<std::string>{"9001", "9002", "5", "5"}));
    EXPECT_EQ(snapshot[0].orderChainId, "9001");
    EXPECT_EQ(snapshot[0].filledQuantity, 40);
    EXPECT_FALSE(snapshot[1].filledQuantity) << "the other order of id 0 has no status";
    EXPECT_EQ(snapshot[2].filledQuantity, 40);
    EXPECT_EQ(snapshot[3].filledQuantity, 10);

    auto placed = s.handle->place_order(order_request("MSFT", "BUY", 3, "LIMIT", 101.5, "DAY"));
    ASSERT_TRUE(placed) << placed.error().to_string();
    auto event = s.next_order();
    ASSERT_TRUE(event);
    EXPECT_EQ(order_ids(event->orders), (std::vector<std::string>{"6"}));
}

// TWS sends a client only its own orders' updates: the stream re-reads every client's open orders
// to follow the others, and says so when one is gone without claiming how it ended.
TEST(IbkrStreamE2e, OtherClientsOrdersAreFollowedByReReadingTheOpenOrders) {
    TwsScenario scenario = two_accounts();
    scenario.pnl.clear();
    TwsOrder other = book_order(5, "DU111");
    other.client_id = 7;
    TwsOrder by_hand = book_order(0, "DU111");
    by_hand.perm_id = 9001;
    by_hand.filled = 0;
    scenario.open_orders = {other, by_hand};
    StreamSettings settings{1000, 20ms, 5ms};
    settings.open_orders_refresh = 200ms;
    Session s(scenario, settings, /*master=*/false);
    ASSERT_TRUE(s.handle);
    ASSERT_EQ(order_ids(s.state.orders), (std::vector<std::string>{"5", "9001"}));

    // Order 5 fills 20 more: nothing is pushed to this client, the next re-read shows it.
    ASSERT_TRUE(s.server.fill_order(5, 20, 151));
    auto changed = s.next<BrokerEvent::OrderUpdates>([](const auto& e) { return e.orders[0].orderId == "5"; }, 3s);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->orders[0].filledQuantity, 60);
    EXPECT_EQ(changed->orders[0].status, "WORKING");
    EXPECT_FALSE(changed->orders[0].statusDescription);

    // The order entered in TWS fills whole and leaves the open orders: it is reported as gone, its
    // status as last told, not as filled (TWS said nothing of it to this client).
    ASSERT_TRUE(s.server.fill_order(0, 100, 150));
    auto gone = s.next<BrokerEvent::OrderUpdates>([](const auto& e) { return e.orders[0].orderId == "9001"; }, 3s);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->orders[0].status, "WORKING");
    EXPECT_FALSE(gone->orders[0].finalStatus.value_or(false));
    EXPECT_EQ(gone->orders[0].statusDescription, kVanishedText);
    EXPECT_FALSE(s.next<BrokerEvent::OrderUpdates>({}, 600ms)) << "re-reads that find nothing new send nothing";
    EXPECT_FALSE(s.next<BrokerEvent::Fills>({}, 100ms)) << "no execution of another client's order reached us";
}

TEST(IbkrStreamE2e, DisconnectEndsPollingAndOrderThreadsThenPnlWithItsStream) {
    LineCapture err;
    // The product's pacing: a poll every ten seconds, checked against the flag every second.
    Session s(two_accounts(), StreamSettings{});
    ASSERT_TRUE(s.handle);
    ASSERT_TRUE(s.next<BrokerEvent::AccountMetrics>());  // the threads are running

    s.handle->disconnect();
    s.worker.join();
    EXPECT_TRUE(err.wait_for("[ibkr] position polling thread exited\n", 3s));
    EXPECT_TRUE(err.wait_for("[ibkr] order stream thread exited\n", 3s));
    EXPECT_TRUE(err.wait_for("[ibkr] account stream thread exited\n", 3s));
    EXPECT_TRUE(err.wait_for("[ibkr] watchdog thread exited\n", 3s));
    EXPECT_TRUE(s.wait_disconnected());
    // The first poll was due only after ten seconds: none came.
    EXPECT_EQ(err.text().find("failed to fetch positions"), std::string::npos);
}

TEST(IbkrStreamE2e, DroppedReceiverEndsEveryThreadAtItsNextSend) {
    LineCapture err;
    TwsScenario scenario = two_accounts();
    scenario.open_orders = {book_order(5, "DU111")};
    Session s(scenario);
    ASSERT_TRUE(s.handle);
    ASSERT_TRUE(s.next<BrokerEvent::AccountMetrics>());
    s.events.reset();

    s.server.update([](TwsScenario& book) { book.open_orders[0].lmt_price = 149; });
    ASSERT_TRUE(s.server.push_order(5));  // the order stream's next send fails too
    s.worker.join();
    EXPECT_TRUE(err.wait_for("[ibkr] position polling thread exited\n"));
    EXPECT_TRUE(err.wait_for("[ibkr] order stream thread exited\n"));
    EXPECT_TRUE(err.wait_for("[ibkr] account stream thread exited\n"));
    // Nobody disconnected: the handle still has its connection.
    EXPECT_TRUE(s.handle->client());
}

// TWS going away ends every thread, so that the receiver learns it (disconnected) instead of
// waiting on a dead connection; no empty list replaces the account's positions on the way.
TEST(IbkrStreamE2e, ConnectionLostByTwsEndsEveryThreadAndKeepsTheLastPositions) {
    LineCapture err;
    Session s(two_accounts());
    ASSERT_TRUE(s.handle);
    ASSERT_TRUE(s.next<BrokerEvent::AccountMetrics>());

    s.server.close_connections();
    EXPECT_TRUE(err.wait_for("[ibkr] account stream thread exited\n"));
    EXPECT_TRUE(err.wait_for("[ibkr] connection to TWS lost: "));
    EXPECT_TRUE(err.wait_for("[ibkr] watchdog thread exited\n"));
    auto lost = s.next<BrokerEvent::Connection>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->notice.state, ConnectionState::Lost);
    EXPECT_THAT(lost->notice.text, ::testing::StartsWith("connection to TWS lost: "));
    EXPECT_TRUE(err.wait_for("[ibkr] position polling thread exited\n"));
    EXPECT_TRUE(err.wait_for("[ibkr] order stream thread exited\n"));
    EXPECT_FALSE(s.next<BrokerEvent::Positions>([](const auto& e) { return e.positions.empty(); }, 300ms));
    EXPECT_TRUE(s.wait_disconnected());
    s.worker.join();
    // Nobody disconnected: the slot still holds the closed client.
    EXPECT_TRUE(s.handle->client());
}

// One standing summary serves the whole stream: P&L ticks lay on its values without a request of
// their own, and the updates TWS sends by itself reach the metrics.
TEST(IbkrStreamE2e, PnlTicksLayOnTheStandingSummaryWhoseUpdatesComeByThemselves) {
    TwsScenario scenario = two_accounts();
    scenario.account_summary_interval = 200ms;
    Session s(scenario);
    ASSERT_TRUE(s.handle);
    auto ticked = s.next<BrokerEvent::AccountMetrics>(
        [](const auto& e) { return e.metrics.dayNetPl && *e.metrics.dayNetPl == 12.5; });
    ASSERT_TRUE(ticked);
    EXPECT_EQ(ticked->metrics.netLiquidation, 100000);
    EXPECT_EQ(ticked->metrics.otherFigures, (std::map<std::string, double>{{"SettledCash", 7}}));

    s.server.update([](TwsScenario& book) { book.account_summary[0].value = "100250"; });
    auto updated =
        s.next<BrokerEvent::AccountMetrics>([](const auto& e) { return e.metrics.netLiquidation == 100250.0; }, 3s);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->metrics.dayNetPl, 12.5) << "the P&L stays laid on the new values";
    EXPECT_EQ(s.server.messages(62).size(), 1u) << "reqAccountSummary went out once, at connect";
}

}  // namespace
}  // namespace quillon::ibkr
