// IbkrStreamer: the Interactive Brokers BrokerStreamer. Built by connect with the two TWS
// streams it opened (order updates, P&L of the selected account), a reference to the handle and
// the shared shutdown flag; start consumes it and runs three threads that send BrokerEvents:
// position polling (joinable), order stream (order updates and fills) and P&L stream (both
// detached). A positions or account
// values refresh that fails sends nothing that replaces the last whole picture: it prints
// "[ibkr] positions refresh failed: ...; keeping the last positions" (or "[ibkr] account values
// refresh failed: ...; keeping the last values", the P&L then shown on the last values).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "broker.h"
#include "event_channel.h"
#include "ibkr/fills.h"
#include "ibkr/handle.h"
#include "ibkr/order_book.h"
#include "ibkr/tws/client.h"

namespace quillon::ibkr {

// The pacing of the event threads. The defaults are the product's; tests pass shorter ones.
struct StreamSettings {
    // The polling thread waits `poll_steps` times `poll_step` between two position queries,
    // checking the shutdown flag before each wait; an execution ends the wait at once.
    int poll_steps = 10;
    std::chrono::milliseconds poll_step{1000};
    // The longest the order stream thread waits for the next update before it looks at the
    // shutdown flag again; an update ends the wait at once.
    std::chrono::milliseconds wait_slice{250};
    // How often the order stream thread re-reads every client's open orders (reqAllOpenOrders):
    // TWS sends this connection the updates of its own orders only. 0: never.
    std::chrono::milliseconds open_orders_refresh{5000};
    // This connection is TWS's master API client: it hears of every order, nothing is re-read.
    bool follows_all_orders = false;
};

// Wakes the position polling thread early (after a fill) instead of at its next poll.
class PollWakeup {
public:
    void ring();
    // Waits up to `bound`; true when rung meanwhile (or before), which it clears.
    bool wait(std::chrono::milliseconds bound);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool rung_ = false;
};

class IbkrStreamer : public BrokerStreamer {
public:
    // `known_orders` and `known_fills`: the orders and executions of the connect snapshot, which
    // the order stream goes on from (one told again is no change); `settings`: what start() uses.
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::PnL> pnl_updates,
                 std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown,
                 detail::OrderBook known_orders = {}, FillBook known_fills = {}, StreamSettings settings = {});

    // Creates the event channel and starts the position polling thread (returned for joining),
    // which starts the order stream and P&L stream threads. Never fails; a thread that cannot be
    // created aborts the process.
    Result<Started> start() && override;
    Result<Started> start(const StreamSettings& settings) &&;

    tws::Subscription<tws::OrderUpdate>& order_updates() { return order_updates_; }
    tws::Subscription<tws::PnL>& pnl_updates() { return pnl_updates_; }
    const std::shared_ptr<IbkrHandle>& handle() const { return handle_; }
    const std::shared_ptr<std::atomic<bool>>& shutdown() const { return shutdown_; }

private:
    tws::Subscription<tws::OrderUpdate> order_updates_;
    tws::Subscription<tws::PnL> pnl_updates_;
    std::shared_ptr<IbkrHandle> handle_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
    detail::OrderBook known_orders_;
    FillBook known_fills_;
    StreamSettings settings_;
};

// What the order stream thread keeps between two updates.
struct OrderStreamState {
    detail::OrderBook book;
    FillBook fills;
    std::map<detail::OrderKey, Order> sent;  // the last version of each order an event carried
    std::set<detail::OrderKey> vanished;     // other clients' orders missing from the last re-read
};

// The order stream thread's loop: waits for each update (up to `settings.wait_slice` at a time),
// keeps the latest open order and status of each order in `stream.book`, and sends one
// OrderUpdates event with the order an openOrder or orderStatus changed, when it is of the handle's
// current account (marked cancellable or not, detail::orders_of_account; a status whose open order
// is not yet known sends nothing; finished orders carry finalStatus). An execution or commission
// report sends a Fills event with the merged record of the execution when it is of the current
// account and told something new, and an execution rings `positions`. Every
// `settings.open_orders_refresh` (unless follows_all_orders) it re-reads all open orders: their
// records come on the stream like any other; another client's order missing from the answer is sent
// with statusDescription kVanishedText, its status as last told (TWS says nothing of how it ended).
// Returns when the shutdown flag is set, the stream has ended or failed with the connection, or a
// send fails.
inline constexpr const char* kVanishedText =
    "no longer among TWS's open orders; TWS sends this client no word of how it ended";
void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, OrderStreamState& stream,
                          const IbkrHandle& handle, const EventSender& sender, const std::atomic<bool>& shutdown,
                          const StreamSettings& settings, PollWakeup* positions = nullptr);

}  // namespace quillon::ibkr
