#include "ibkr/streamer.h"

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diag.h"
#include "ibkr/snapshot.h"
#include "ibkr/types.h"
#include "thread_spawn.h"

namespace quillon::ibkr {

namespace {

// How long the P&L thread waits in one go for the next update; it simply waits again after.
constexpr std::chrono::milliseconds kPnlWaitSlice{1000};

// Why the TWS connection is gone, when it closed under the streams (TWS went away, a read error);
// none while it is open or after disconnect emptied the client slot (the threads stop on that
// themselves). A thread that sees it ends, so that once all have, the receiver learns that no
// event will come any more instead of waiting on a dead connection.
std::optional<std::string> connection_lost(const IbkrHandle& handle) {
    auto client = handle.client();
    if (!client || (*client)->is_connected()) return std::nullopt;
    auto reason = (*client)->close_reason();
    return reason ? reason->message() : std::string("connection closed");
}

void run_order_stream(tws::Subscription<tws::OrderUpdate> updates, detail::OrderBook book,
                      std::shared_ptr<IbkrHandle> handle, EventSender sender,
                      std::shared_ptr<std::atomic<bool>> shutdown, std::chrono::milliseconds idle_sleep) {
    stream_order_updates(updates, std::move(book), *handle, sender, *shutdown, idle_sleep);
    diag::line("ibkr", "order stream thread exited");
}

void run_pnl_stream(tws::Subscription<tws::PnL> pnl_updates, std::shared_ptr<IbkrHandle> handle, EventSender sender,
                    std::string account_id) {
    // The values of the last account summary that came in whole: a failed refresh overlays the
    // P&L on them instead of replacing the account's values with an empty or partial set.
    std::optional<AccountMetrics> last_good;
    for (;;) {
        auto update = pnl_updates.next(kPnlWaitSlice);
        if (update.nothing_yet()) continue;
        if (!update.has_item()) break;  // ended, or failed because the connection closed

        Result<std::optional<AccountMetrics>> metrics = std::optional<AccountMetrics>();
        {  // the client reference is held only for the exchange, not while waiting for updates
            auto client = handle->client();
            if (!client) break;
            metrics = fetch_account_summary(*client, account_id, handle->timeouts());
        }
        if (metrics) {
            last_good = metrics->value_or(AccountMetrics{});
        } else {
            diag::line("ibkr",
                       "account values refresh failed: " + metrics.error().message() + "; keeping the last values");
            if (!last_good) continue;  // nothing whole to show the P&L with yet
        }
        AccountMetrics overlaid = apply_pnl_overlay(*last_good, update.item());
        if (!sender.send(BrokerEvent::AccountMetrics{account_id, std::move(overlaid)})) break;
    }
    diag::line("ibkr", "P&L stream thread exited");
}

void run_position_polling(tws::Subscription<tws::OrderUpdate> order_updates, detail::OrderBook known_orders,
                          tws::Subscription<tws::PnL> pnl_updates, std::shared_ptr<IbkrHandle> handle,
                          EventSender sender, std::shared_ptr<std::atomic<bool>> shutdown, std::string pnl_account,
                          StreamSettings settings) {
    spawn_or_abort("ibkr", "order stream",
                   [updates = std::move(order_updates), book = std::move(known_orders), handle, sender, shutdown,
                    idle = settings.idle_sleep]() mutable {
                       run_order_stream(std::move(updates), std::move(book), std::move(handle), std::move(sender),
                                        std::move(shutdown), idle);
                   })
        .detach();
    spawn_or_abort("ibkr", "P&L stream",
                   [pnl = std::move(pnl_updates), handle, sender, account = std::move(pnl_account)]() mutable {
                       run_pnl_stream(std::move(pnl), std::move(handle), std::move(sender), std::move(account));
                   })
        .detach();

    for (;;) {
        bool stop = false;
        std::optional<std::string> lost;
        for (int i = 0; i < settings.poll_steps && !stop; ++i) {
            lost = connection_lost(*handle);
            if (shutdown->load() || lost)
                stop = true;
            else
                std::this_thread::sleep_for(settings.poll_step);
        }
        if (lost) diag::line("ibkr", "connection to TWS lost: " + *lost);
        if (stop) break;

        std::string account_id;
        Result<std::vector<Position>> positions = std::vector<Position>();
        {  // the client reference is held only for the query, not while sleeping
            auto client = handle->client();
            if (!client) break;
            account_id = handle->account_id();
            positions = fetch_positions(*client, account_id, handle->timeouts());
        }
        // A failed query sends nothing: the last whole list stays, never an empty or partial one.
        if (!positions) {
            diag::line("ibkr",
                       "positions refresh failed: " + positions.error().message() + "; keeping the last positions");
            continue;
        }
        if (!sender.send(BrokerEvent::Positions{account_id, std::move(*positions)})) break;
    }
    diag::line("ibkr", "position polling thread exited");
}

}  // namespace

IbkrStreamer::IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::PnL> pnl_updates,
                           std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown,
                           detail::OrderBook known_orders)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)),
      known_orders_(std::move(known_orders)) {}

Result<BrokerStreamer::Started> IbkrStreamer::start() && { return std::move(*this).start(StreamSettings{}); }

Result<BrokerStreamer::Started> IbkrStreamer::start(const StreamSettings& settings) && {
    auto [sender, receiver] = make_event_channel();
    // The P&L subscription belongs to the account of connect time; pin its id now, before a
    // switch_account can move the handle elsewhere.
    std::string pnl_account = handle_->account_id();
    std::thread worker =
        spawn_or_abort("ibkr", "position polling",
                       [order_updates = std::move(order_updates_), known_orders = std::move(known_orders_),
                        pnl_updates = std::move(pnl_updates_), handle = handle_, sender = std::move(sender),
                        shutdown = shutdown_, pnl_account = std::move(pnl_account), settings]() mutable {
                           run_position_polling(std::move(order_updates), std::move(known_orders),
                                                std::move(pnl_updates), std::move(handle), std::move(sender),
                                                std::move(shutdown), std::move(pnl_account), settings);
                       });
    handle_.reset();
    return Started{std::move(receiver), std::move(worker)};
}

void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, detail::OrderBook book,
                          const IbkrHandle& handle, const EventSender& sender, const std::atomic<bool>& shutdown,
                          std::chrono::milliseconds idle_sleep) {
    while (!shutdown.load()) {
        auto update = updates.take();
        if (update.ended()) return;
        if (!update.has_item()) {  // nothing yet, or an error the stream reported: try again shortly
            if (update.failed() && connection_lost(handle)) return;
            std::this_thread::sleep_for(idle_sleep);
            continue;
        }
        const std::string account_id = handle.account_id();
        // Executions, commission reports, notices, end markers and statuses of orders not yet
        // known change no order of the list.
        if (!book.apply(std::move(update.item()))) continue;
        // The whole list of the account's orders, since AppState replaces its list with the one an
        // event carries; TWS's updates cover every account the login has.
        if (!sender.send(BrokerEvent::Orders{
                account_id, detail::orders_of_account(book.open_orders(), account_id, handle.client_id())}))
            return;
    }
}

}  // namespace quillon::ibkr
