// IbkrStreamer: the Interactive Brokers BrokerStreamer. Built by connect with the TWS streams it
// opened (order updates, P&L of the selected account, and the account streams: the standing
// account summary, the account updates, the connectivity notices), a reference to the handle and
// the shared shutdown flag; start consumes it and runs four threads that send BrokerEvents:
// position polling (joinable), order stream (order updates and fills), account stream and
// watchdog (detached). A positions refresh that fails sends nothing that replaces the last whole
// list: it prints "[ibkr] positions refresh failed: ...; keeping the last positions". The account
// thread sends AccountMetrics when the summary, the account values or the P&L change, and a
// Connection event for each connectivity notice; TWS's market value and unrealized P&L of each
// position (updatePortfolio) are laid on the positions of the next poll. The watchdog declares a
// TWS that stops answering dead (IbkrTimeouts::no_reply); a connection that closes sends a
// Connection Lost event too; then every thread ends and so does the stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "broker.h"
#include "event_channel.h"
#include "ibkr/account_values.h"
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
    // The account stream thread's sleep when nothing is waiting, and the watchdog's step.
    std::chrono::milliseconds idle_sleep{100};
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
    // `known_orders` and `known_fills`: the orders and executions of the connect snapshot, which
    // the order stream goes on from (one told again is no change); `settings`: what start() uses.
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::PnL> pnl_updates,
                 std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown,
                 detail::OrderBook known_orders = {}, FillBook known_fills = {}, AccountStreams account = {},
                 StreamSettings settings = {});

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
    AccountStreams account_;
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
