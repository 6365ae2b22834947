/*
 * Connects the event stream of an already open broker session to a history request and prints what
 * comes back. The handshake orders are reported first, then the streamer is consumed to start the
 * stream, and events already queued are drained so that they stay out of the count. After that the
 * request goes out and one loop reads the same receiver until the deadline. The order matters: the
 * stream has to be running before the request, because the orders arrive as events and not as the
 * request's return value.
 */
#include "probe.h"

#include <fmt/format.h>

#include "command_context.h"
#include "history_window.h"
#include "json_write.h"
#include "output.h"
#include "reports.h"

namespace quillon::cli {

int probe_history(BrokerSession& session, std::ostream& out, std::ostream& err, const ProbeSettings& settings) {
    err << fmt::format("Orders from WS handshake: {}\n", session.state.orders.size());
    for (const auto& o : session.state.orders) {
        err << fmt::format("  [handshake] {} {} chain={}\n", shown_or_unknown(o.instrument), shown_or_unknown(o.status),
                           shown_or_unknown(o.orderChainId));
    }
    err.flush();

    // start() is called on an rvalue and uses the streamer up, so the session's slot is emptied on
    // success and failure alike. A session can therefore be probed once.
    auto started = std::move(*session.streamer).start();
    session.streamer.reset();
    if (!started) {
        err << fmt::format("Failed to start WS stream: {}\n", front::shown_error(started.error()));
        return 1;
    }
    EventReceiver events = std::move(started->events);
    // The worker ends with its connection or with the process; nothing waits for it.
    started->worker.detach();

    for (;;) {
        auto queued = events.try_recv();
        // Ends when nothing is queued at the moment; it does not wait for more.
        if (!queued.item) break;
        if (const auto* orders = orders_in(*queued.item)) {
            err << fmt::format("[pre-POST ws] got {} orders\n", orders->size());
        }
    }

    // The system clock supplies the calendar times of the request, while the deadline further down
    // uses the steady clock, so a clock adjustment cannot stretch or cut the listening time.
    const auto now = std::chrono::system_clock::now();
    auto window = history_window(now, local_utc_offset(now));
    if (!window) {
        err << window.error().message() << "\n";
        return 1;
    }
    err << fmt::format("POST /api/orders/historyToOrders from={} to={} ({} -> {})\n", window->from_ms, window->to_ms,
                       window->from_text, window->to_text);
    if (auto sent = session.handle->request_order_history(window->from_ms, window->to_ms); !sent) {
        err << fmt::format("POST failed: {}\n", front::shown_error(sent.error()));
        return 1;
    }
    err << "POST sent, listening for WS response...\n";
    err.flush();

    const auto deadline = std::chrono::steady_clock::now() + settings.listen;
    std::size_t total = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = events.recv_until(deadline);
        if (!got.item) {
            // A lost stream ends the listening early but is no failure: the total is still printed
            // and the exit status stays 0.
            if (got.disconnected) err << "[ws] disconnected\n";
            break;
        }
        if (const auto* orders = orders_in(*got.item)) {
            // The account id sits in a different payload type for each kind of event. If `list` is
            // null, `update` is taken to be set, so another payload accepted by orders_in needs a
            // case of its own here.
            const auto* list = std::get_if<BrokerEvent::Orders>(&got.item->payload);
            const auto* update = std::get_if<BrokerEvent::OrderUpdates>(&got.item->payload);
            const std::string& account_id = list ? list->account_id : update->account_id;
            std::ostream& notes = settings.json_header ? err : out;
            notes << fmt::format("=== ORDERS event: account={} count={} ===\n", shown_text(account_id, kShownNameCells),
                                 orders->size());
            total += orders->size();
            for (const auto& order : *orders) {
                if (settings.json_header)
                    out << history_order_json(*settings.json_header, order);
                else
                    out << shown_lines(write_order(order, 2)) << "\n";
            }
            out.flush();
        } else if (!got.item->is<BrokerEvent::Tick>()) {
            // Ticks are dropped without a note; other events show just their index.
            err << fmt::format("[ws] other event: Discriminant({})\n", got.item->index());
        }
    }
    std::ostream& notes = settings.json_header ? err : out;
    if (total > 0) {
        notes << fmt::format("Total orders received: {}\n", total);
    } else {
        notes << "No ORDERS events received within 10s after POST.\n";
    }
    return 0;
}

}  // namespace quillon::cli
