#include "ibkr/streamer.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "diag.h"
#include "ibkr/health.h"
#include "ibkr/snapshot.h"
#include "ibkr/tws/messages.h"
#include "ibkr/types.h"
#include "thread_spawn.h"

namespace quillon::ibkr {

namespace {

// The last market value and unrealized P&L TWS gave for each position (updatePortfolio, by uid),
// shared by the account thread that learns them and the polling thread whose reqPositions rows
// lack them.
struct PortfolioMarks {
    std::mutex mutex;
    std::map<std::string, Position> by_uid;

    // True when the position's size differs from the last mark of it (a new or a closed one too).
    bool put(const Position& p) {
        std::lock_guard lock(mutex);
        if (!p.uid) return false;
        auto known = by_uid.find(*p.uid);
        const double before = known == by_uid.end() ? 0.0 : known->second.quantity.value_or(0);
        if (p.quantity.value_or(0) == 0)
            by_uid.erase(*p.uid);
        else
            by_uid.insert_or_assign(*p.uid, p);
        return before != p.quantity.value_or(0);
    }
    // Lays the figures on the positions they belong to; a mark of another size is stale (the
    // position moved since TWS valued it) and is left off.
    void lay_on(std::vector<Position>& positions) {
        std::lock_guard lock(mutex);
        for (Position& p : positions) {
            if (!p.uid) continue;
            auto it = by_uid.find(*p.uid);
            if (it == by_uid.end() || it->second.quantity != p.quantity) continue;
            p.marketValue = it->second.marketValue;
            p.openPl = it->second.openPl;
        }
    }
};

// What the threads of one stream share beyond the handle.
struct StreamShared {
    std::shared_ptr<std::atomic<bool>> shutdown;
    PortfolioMarks marks;
    std::atomic<bool> lost_reported{false};  // one Connection Lost event per stream
    // Rung to query the positions before the next poll: after our fill (order stream), or when
    // TWS's account updates show a position of another size (another client's fill, a TWS trade).
    std::shared_ptr<PollWakeup> positions = std::make_shared<PollWakeup>();
};

// Why the TWS connection is gone, when it closed under the streams (TWS went away, a read error,
// the watchdog gave it up); none while it is open or after disconnect emptied the client slot
// (the threads stop on that themselves). A thread that sees it ends, so that once all have, the
// receiver learns that no event will come any more instead of waiting on a dead connection.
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

// Sends the stream's one Connection Lost event (the first caller wins).
void report_lost(StreamShared& shared, const EventSender& sender, std::string text) {
    if (shared.lost_reported.exchange(true)) return;
    (void)sender.send(BrokerEvent::Connection{ConnectionNotice{ConnectionState::Lost, std::nullopt, std::move(text)}});
}

void run_order_stream(tws::Subscription<tws::OrderUpdate> updates, OrderStreamState stream,
                      std::shared_ptr<IbkrHandle> handle, EventSender sender,
                      std::shared_ptr<std::atomic<bool>> shutdown, StreamSettings settings,
                      std::shared_ptr<PollWakeup> positions) {
    stream_order_updates(updates, stream, *handle, sender, *shutdown, settings, positions.get());
    diag::line("ibkr", "order stream thread exited");
}

// The subscriptions the account thread reads, each taken from without waiting.
struct AccountFeeds {
    tws::Subscription<tws::PnL> pnl;
    AccountStreams streams;
};

// One subscription's waiting items, handed to `take`; false once it has ended or failed (then
// dropped, with `failed` telling whether it failed).
template <class T, class Take>
bool drain(std::optional<tws::Subscription<T>>& sub, Take&& take, bool& any, bool* failed = nullptr) {
    if (!sub) return false;
    for (;;) {
        auto item = sub->take();
        if (item.has_item()) {
            any = true;
            take(item.item());
            continue;
        }
        if (item.nothing_yet()) return true;
        if (failed) *failed = item.failed();
        sub.reset();
        return false;
    }
}

void run_account_stream(AccountFeeds feeds, std::shared_ptr<IbkrHandle> handle, EventSender sender,
                        std::shared_ptr<StreamShared> shared, std::string account_id,
                        std::chrono::milliseconds idle_sleep) {
    AccountPicture picture = feeds.streams.picture.value_or(AccountPicture(account_id));
    std::optional<tws::Subscription<tws::PnL>> pnl(std::move(feeds.pnl));
    auto& streams = feeds.streams;
    for (;;) {
        if (shared->shutdown->load()) break;
        bool any = false;
        bool metrics_changed = false;
        std::vector<ConnectionNotice> notices;
        drain(
            pnl,
            [&](const tws::PnL& p) {
                picture.take_pnl(p);
                metrics_changed = true;
            },
            any);
        bool summary_failed = false;
        drain(
            streams.summary,
            [&](const tws::SummaryUpdate& u) {
                if (const auto* row = std::get_if<tws::AccountSummaryRow>(&u))
                    metrics_changed |= picture.take_summary_row(*row);
            },
            any, &summary_failed);
        if (summary_failed && !connection_lost(*handle))
            diag::line("ibkr", "account summary subscription ended by TWS; keeping the account values stream");
        drain(
            streams.updates,
            [&](const tws::AccountUpdate& u) {
                if (const auto* value = std::get_if<tws::AccountValue>(&u)) {
                    metrics_changed |= picture.take_account_value(*value);
                } else if (const auto* row = std::get_if<tws::PortfolioValue>(&u)) {
                    // Laid on the positions of the next poll, whose list stays the one whole picture.
                    if (row->account == account_id && shared->marks.put(position_from_portfolio(*row)))
                        shared->positions->ring();
                }
            },
            any);
        drain(
            streams.notices,
            [&](const tws::ErrorNotice& n) {
                if (auto notice = connection_notice_from_ibkr(n)) notices.push_back(std::move(*notice));
            },
            any);

        bool sent = true;
        for (auto& notice : notices) {
            diag::line("ibkr", fmt::format("TWS notice {}: {}", notice.code.value_or(0), notice.text));
            sent = sent && sender.send(BrokerEvent::Connection{std::move(notice)});
        }
        if (metrics_changed) {
            if (auto metrics = picture.metrics())
                sent = sent && sender.send(BrokerEvent::AccountMetrics{account_id, std::move(*metrics)});
        }
        if (!sent) break;
        // Only the P&L stream is bound to last: without it (ended, or failed as the connection
        // closed) the thread ends with the connection.
        if (!pnl && (connection_lost(*handle) || !handle->client())) break;
        if (!any) std::this_thread::sleep_for(idle_sleep);
    }
    diag::line("ibkr", "account stream thread exited");
}

// Probes TWS with reqCurrentTime every probe_interval and declares it dead when an answer has not
// come within no_reply. Ends with the connection, the shutdown flag or a dead TWS.
void run_watchdog(std::shared_ptr<IbkrHandle> handle, EventSender sender, std::shared_ptr<StreamShared> shared,
                  std::chrono::milliseconds step) {
    using Clock = std::chrono::steady_clock;
    const IbkrTimeouts timeouts = handle->timeouts();
    auto stopping = [&] { return shared->shutdown->load() || !handle->client() || connection_lost(*handle); };
    // Sleeps until `until` in short steps; false when the stream is stopping.
    auto wait_until = [&](Clock::time_point until, const std::function<bool()>& done) {
        while (Clock::now() < until) {
            if (stopping()) return false;
            if (done && done()) return true;
            std::this_thread::sleep_for(std::min(step, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           until - Clock::now() + std::chrono::milliseconds(1))));
        }
        return !stopping();
    };
    for (;;) {
        if (!wait_until(Clock::now() + timeouts.probe_interval, nullptr)) break;
        std::shared_ptr<tws::Client> probed;
        {
            auto client = handle->client();
            if (!client) break;
            probed = std::move(*client);
        }
        // Held while waiting, but each step checks whether disconnect emptied the slot and lets
        // go at once then.
        const std::uint64_t before = probed->current_time_replies();
        if (!probed->request_current_time()) break;  // the connection closed meanwhile
        auto answered = [&] { return probed->current_time_replies() != before; };
        const bool going = wait_until(Clock::now() + timeouts.no_reply, answered);
        if (answered()) continue;  // also an answer that came with the bound
        if (!going) break;
        const std::string text = no_reply_text(timeouts.no_reply);
        diag::line("ibkr", text + "; giving the connection up");
        report_lost(*shared, sender, text);
        probed->abandon(text);
        break;
    }
    diag::line("ibkr", "watchdog thread exited");
}

void run_position_polling(tws::Subscription<tws::OrderUpdate> order_updates, OrderStreamState order_stream,
                          AccountFeeds account_feeds, std::shared_ptr<IbkrHandle> handle, EventSender sender,
                          std::shared_ptr<StreamShared> shared, std::string pnl_account, StreamSettings settings) {
    auto shutdown = shared->shutdown;
    for (auto& [uid, p] : account_feeds.streams.marks) shared->marks.put(p);
    auto wakeup = shared->positions;
    spawn_or_abort("ibkr", "order stream",
                   [updates = std::move(order_updates), stream = std::move(order_stream), handle, sender, shutdown,
                    settings, wakeup]() mutable {
                       run_order_stream(std::move(updates), std::move(stream), std::move(handle), std::move(sender),
                                        std::move(shutdown), settings, std::move(wakeup));
                   })
        .detach();
    spawn_or_abort("ibkr", "account stream",
                   [feeds = std::move(account_feeds), handle, sender, shared, account = std::move(pnl_account),
                    idle = settings.idle_sleep]() mutable {
                       run_account_stream(std::move(feeds), std::move(handle), std::move(sender), std::move(shared),
                                          std::move(account), idle);
                   })
        .detach();
    spawn_or_abort("ibkr", "watchdog", [handle, sender, shared, step = settings.idle_sleep]() mutable {
        run_watchdog(std::move(handle), std::move(sender), std::move(shared), step);
    }).detach();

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
        if (lost) {
            diag::line("ibkr", "connection to TWS lost: " + *lost);
            report_lost(*shared, sender, "connection to TWS lost: " + *lost);
        }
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
        shared->marks.lay_on(*positions);
        if (!sender.send(BrokerEvent::Positions{account_id, std::move(*positions)})) break;
    }
    diag::line("ibkr", "position polling thread exited");
}

}  // namespace

IbkrStreamer::IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::PnL> pnl_updates,
                           std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown,
                           detail::OrderBook known_orders, FillBook known_fills, AccountStreams account,
                           StreamSettings settings)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)),
      known_orders_(std::move(known_orders)),
      known_fills_(std::move(known_fills)),
      account_(std::move(account)),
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
    auto shared = std::make_shared<StreamShared>();
    shared->shutdown = shutdown_;
    AccountFeeds feeds{std::move(pnl_updates_), std::move(account_)};
    std::thread worker = spawn_or_abort(
        "ibkr", "position polling",
        [order_updates = std::move(order_updates_), known_orders = std::move(known_orders), feeds = std::move(feeds),
         handle = handle_, sender = std::move(sender), shared = std::move(shared), pnl_account = std::move(pnl_account),
         settings]() mutable {
            run_position_polling(std::move(order_updates), std::move(known_orders), std::move(feeds), std::move(handle),
                                 std::move(sender), std::move(shared), std::move(pnl_account), settings);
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
