#include "ibkr/streamer.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diag.h"
#include "ibkr/snapshot.h"
#include "ibkr/tws/messages.h"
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

// The order as the account's list shows it, with what the stream knows beyond TWS's records.
std::optional<Order> shown_order(const OrderStreamState& stream, const detail::OrderKey& key,
                                 std::string_view account_id, std::int32_t client_id) {
    auto order = stream.book.order(key);
    if (!order || order->account != account_id) return std::nullopt;
    auto marked = detail::orders_of_account({std::move(*order)}, account_id, client_id);
    if (marked.empty()) return std::nullopt;
    if (stream.vanished.contains(key)) marked.front().statusDescription = kVanishedText;
    return std::move(marked.front());
}

void run_order_stream(tws::Subscription<tws::OrderUpdate> updates, OrderStreamState stream,
                      std::shared_ptr<IbkrHandle> handle, EventSender sender,
                      std::shared_ptr<std::atomic<bool>> shutdown, StreamSettings settings,
                      std::shared_ptr<PollWakeup> positions) {
    stream_order_updates(updates, stream, *handle, sender, *shutdown, settings, positions.get());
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

void run_position_polling(tws::Subscription<tws::OrderUpdate> order_updates, OrderStreamState order_stream,
                          tws::Subscription<tws::PnL> pnl_updates, std::shared_ptr<IbkrHandle> handle,
                          EventSender sender, std::shared_ptr<std::atomic<bool>> shutdown, std::string pnl_account,
                          StreamSettings settings) {
    auto wakeup = std::make_shared<PollWakeup>();
    spawn_or_abort("ibkr", "order stream",
                   [updates = std::move(order_updates), stream = std::move(order_stream), handle, sender, shutdown,
                    settings, wakeup]() mutable {
                       run_order_stream(std::move(updates), std::move(stream), std::move(handle), std::move(sender),
                                        std::move(shutdown), settings, std::move(wakeup));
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
            else if (wakeup->wait(settings.poll_step))
                break;  // a fill moved a position: query now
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
                           detail::OrderBook known_orders, FillBook known_fills, StreamSettings settings)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)),
      known_orders_(std::move(known_orders)),
      known_fills_(std::move(known_fills)),
      settings_(settings) {}

Result<BrokerStreamer::Started> IbkrStreamer::start() && {
    const StreamSettings settings = settings_;
    return std::move(*this).start(settings);
}

Result<BrokerStreamer::Started> IbkrStreamer::start(const StreamSettings& settings) && {
    auto [sender, receiver] = make_event_channel();
    // The P&L subscription belongs to the account of connect time; pin its id now, before a
    // switch_account can move the handle elsewhere.
    std::string pnl_account = handle_->account_id();
    OrderStreamState known_orders;
    known_orders.book = std::move(known_orders_);
    known_orders.fills = std::move(known_fills_);
    // The snapshot's orders are what the front end already shows: the stream sends only changes.
    for (const detail::OrderKey& key : known_orders.book.keys())
        if (auto shown = shown_order(known_orders, key, pnl_account, handle_->client_id()))
            known_orders.sent.emplace(key, std::move(*shown));
    std::thread worker =
        spawn_or_abort("ibkr", "position polling",
                       [order_updates = std::move(order_updates_), known_orders = std::move(known_orders),
                        pnl_updates = std::move(pnl_updates_), handle = handle_, sender = std::move(sender),
                        shutdown = shutdown_, pnl_account = std::move(pnl_account), settings]() mutable {
                           run_position_polling(std::move(order_updates), std::move(known_orders),
                                                std::move(pnl_updates), std::move(handle), std::move(sender),
                                                std::move(shutdown), std::move(pnl_account), settings);
                       });
    handle_.reset();
    return Started{std::move(receiver), std::move(worker)};
}

void PollWakeup::ring() {
    {
        std::lock_guard lock(mutex_);
        rung_ = true;
    }
    cv_.notify_all();
}

bool PollWakeup::wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    const bool rung = cv_.wait_for(lock, bound, [&] { return rung_; });
    rung_ = false;
    return rung;
}

namespace {

// Sends the order of `key` when it differs from the version the last event carried. False when
// the send failed.
bool send_if_changed(OrderStreamState& stream, const detail::OrderKey& key, const IbkrHandle& handle,
                     const EventSender& sender) {
    const std::string account_id = handle.account_id();
    auto order = shown_order(stream, key, account_id, handle.client_id());
    if (!order) return true;
    auto [at, fresh] = stream.sent.try_emplace(key, *order);
    if (!fresh) {
        if (at->second == *order) return true;
        at->second = *order;
    }
    return sender.send(BrokerEvent::OrderUpdates{account_id, {std::move(*order)}});
}

// Re-reads every client's open orders. Their records reach the book through the stream itself,
// after whatever came before them (TWS's answer goes to every order listener): here only what is
// missing from the answer counts. False when a send failed.
bool refresh_open_orders(OrderStreamState& stream, const IbkrHandle& handle, const EventSender& sender) {
    auto client = handle.client();
    if (!client) return true;
    auto answer = detail::open_orders_answer(*client, handle.timeouts());
    if (!answer) {
        diag::line("ibkr", "open orders refresh failed: " + answer.error().message() + "; keeping the last orders");
        return true;
    }
    std::set<detail::OrderKey> listed;
    for (const auto& update : *answer)
        if (const auto* open = std::get_if<tws::OpenOrder>(&update)) listed.insert(detail::OrderKey::of(*open));
    for (const detail::OrderKey& key : stream.book.keys()) {
        auto order = stream.book.order(key);
        if (!order) continue;
        // This client's own orders get their updates from TWS: only others' can vanish unexplained.
        const bool others = order->clientId != handle.client_id();
        const bool gone = others && !order->finalStatus.value_or(false) && !listed.contains(key);
        if (gone == stream.vanished.contains(key)) continue;
        if (gone)
            stream.vanished.insert(key);
        else
            stream.vanished.erase(key);
        if (!send_if_changed(stream, key, handle, sender)) return false;
    }
    return true;
}

}  // namespace

void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, OrderStreamState& stream,
                          const IbkrHandle& handle, const EventSender& sender, const std::atomic<bool>& shutdown,
                          const StreamSettings& settings, PollWakeup* positions) {
    using Clock = std::chrono::steady_clock;
    const bool refreshes = !settings.follows_all_orders && settings.open_orders_refresh.count() > 0;
    auto next_refresh = Clock::now() + settings.open_orders_refresh;
    while (!shutdown.load()) {
        auto wait = settings.wait_slice;
        if (refreshes) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_refresh - Clock::now());
            wait = std::clamp(left, std::chrono::milliseconds{0}, wait);
        }
        auto update = updates.next(wait);
        if (update.ended()) return;
        if (update.failed()) {  // the connection closed, or the stream broke: nothing more comes on it
            if (connection_lost(handle)) return;
            std::this_thread::sleep_for(settings.wait_slice);
            continue;
        }
        if (update.has_item()) {
            if (const auto* m = std::get_if<tws::OtherOrderMessage>(&update.item())) {
                auto fill = detail::take_execution_message(stream.fills, *m);
                if (m->message_id == tws::in_id::kExecDetails && positions) positions->ring();
                if (fill && fill->account == handle.account_id()) {
                    std::string account = *fill->account;
                    if (!sender.send(BrokerEvent::Fills{std::move(account), {std::move(*fill)}})) return;
                }
            } else if (auto key = stream.book.apply(std::move(update.item()))) {
                // Notices, end markers and statuses of orders not yet known change no order.
                if (!send_if_changed(stream, *key, handle, sender)) return;
            }
        }
        if (refreshes && Clock::now() >= next_refresh) {
            if (!refresh_open_orders(stream, handle, sender)) return;
            next_refresh = Clock::now() + settings.open_orders_refresh;
        }
    }
}

}  // namespace quillon::ibkr
