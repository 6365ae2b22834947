// IbkrStreamer: the Interactive Brokers BrokerStreamer. Built by connect with the two TWS
// streams it opened (order updates, P&L of the selected account), a reference to the handle and
// the shared shutdown flag; start consumes it and runs three threads that send BrokerEvents:
// position polling (joinable), order stream and P&L stream (both detached). A positions or account
// values refresh that fails sends nothing that replaces the last whole picture: it prints
// "[ibkr] positions refresh failed: ...; keeping the last positions" (or "[ibkr] account values
// refresh failed: ...; keeping the last values", the P&L then shown on the last values).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "broker.h"
#include "event_channel.h"
#include "ibkr/handle.h"
#include "ibkr/order_book.h"
#include "ibkr/tws/client.h"

namespace quillon::ibkr {

// The pacing of the event threads. The defaults are the product's; tests pass shorter ones.
struct StreamSettings {
    // The polling thread sleeps `poll_steps` times `poll_step` between two position queries,
    // checking the shutdown flag before each sleep.
    int poll_steps = 10;
    std::chrono::milliseconds poll_step{1000};
    // The order stream thread's sleep when no update is waiting (or the stream reports an error).
    std::chrono::milliseconds idle_sleep{100};
};

class IbkrStreamer : public BrokerStreamer {
public:
    // `known_orders`: the orders of the connect snapshot, which the order stream's events keep
    // listing until TWS reports them finished.
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::PnL> pnl_updates,
                 std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown,
                 detail::OrderBook known_orders = {});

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
};

// The order stream thread's loop: takes updates without waiting (sleeping `idle_sleep` when none
// is there or the stream reports an error), keeps the latest open order and status of each order
// in `book`, and after each openOrder or orderStatus sends one Orders event with the whole list
// of open orders of the handle's current account (detail::orders_of_account; a status whose open
// order is not yet known sends nothing). Returns when the
// shutdown flag is set, the stream has ended, or a send fails.
void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, detail::OrderBook book,
                          const IbkrHandle& handle, const EventSender& sender, const std::atomic<bool>& shutdown,
                          std::chrono::milliseconds idle_sleep = StreamSettings{}.idle_sleep);

}  // namespace quillon::ibkr
