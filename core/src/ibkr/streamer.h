// IbkrStreamer: the Interactive Brokers BrokerStreamer. Built by connect with the TWS streams it
// opened (order updates, P&L of the selected account, and the account streams: the standing
// account summary, the account updates, the connectivity notices), a reference to the handle and
// the shared shutdown flag; start consumes it and runs four threads that send BrokerEvents:
// position polling (joinable), order stream, account stream and watchdog (detached). A positions
// refresh that fails sends nothing that replaces the last whole list: it prints "[ibkr] positions
// refresh failed: ...; keeping the last positions". The account thread sends AccountMetrics when
// the summary, the account values or the P&L change, and a Connection event for each connectivity
// notice; TWS's market value and unrealized P&L of each position (updatePortfolio) are laid on the
// positions of the next poll. The
// watchdog declares a TWS that stops answering dead (IbkrTimeouts::no_reply); a connection that
// closes sends a Connection Lost event too; then every thread ends and so does the stream.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "broker.h"
#include "event_channel.h"
#include "ibkr/account_values.h"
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

// The account side of a stream, as connect leaves it: the picture of the connect snapshot, and
// the subscriptions it kept open (a summary TWS refused is none).
struct AccountStreams {
    std::optional<AccountPicture> picture;
    std::optional<tws::Subscription<tws::SummaryUpdate>> summary;
    std::optional<tws::Subscription<tws::AccountUpdate>> updates;
    std::optional<tws::Subscription<tws::ErrorNotice>> notices;
    // The market value and unrealized P&L of the connect snapshot's positions, by uid.
    std::map<std::string, Position> marks;
};

class IbkrStreamer : public BrokerStreamer {
public:
    // `known_orders`: the orders of the connect snapshot, which the order stream's events keep
    // listing until TWS reports them finished.
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::PnL> pnl_updates,
                 std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown,
                 detail::OrderBook known_orders = {}, AccountStreams account = {});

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
    AccountStreams account_;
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
