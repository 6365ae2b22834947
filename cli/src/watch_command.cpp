/*
 * Prints broker events as they arrive and keeps doing so across lost connections. run_watch owns
 * one LiveConnection: the pump hands each event to the session's state first and to the printer
 * second. When the connection is lost, an inner loop waits and retries on a schedule; the new
 * state is then compared with the old one, the differences are printed as events, and the new
 * connection replaces the old. The end time and the stop signal hold through both phases, and a
 * failed write ends the run.
 */
#include "watch_command.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "connect_broker.h"
#include "event_pump.h"
#include "output.h"
#include "reconnect.h"
#include "terminal.h"
#include "watch_lines.h"

namespace quillon::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Called after each successful connect, because the subscription belongs to the session's handle.
// A failure is reported and the watch goes on without those quotes.
void subscribe_held(front::CommandContext& ctx, BrokerSession& session) {
    const auto symbols = watched_symbols(session.state);
    if (symbols.empty()) return;
    if (auto subscribed = session.handle->subscribe_quotes(symbols); !subscribed)
        ctx.err << "Quotes not subscribed: " << front::shown_error(subscribed.error()) << "\n";
}

// Waits until `due`, or less when the time is up or a stop is asked for; true when `due` came.
bool wait_until(Clock::time_point due, std::optional<Clock::time_point> until) {
    // Sleeps in slices of at most 100 ms so that a stop request is noticed soon: with `due` 250 ms
    // away it wakes at about 100, 200 and 250 ms. The end of the run is tested before `due`, so if
    // both have come the answer is false.
    for (;;) {
        if (front::stop_requested()) return false;
        const auto now = Clock::now();
        if (until && now >= *until) return false;
        if (now >= due) return true;
        auto slice = std::min(due, now + std::chrono::milliseconds(100));
        if (until) slice = std::min(slice, *until);
        std::this_thread::sleep_until(slice);
    }
}

}  // namespace

// Symbols of positions come first, then those of orders, each once: positions in A and B with an
// order in A give A, B. Absent and empty symbols are left out.
std::vector<std::string> watched_symbols(const AppState& state) {
    std::vector<std::string> symbols;
    auto add = [&symbols](const std::optional<std::string>& symbol) {
        if (symbol && !symbol->empty() && std::find(symbols.begin(), symbols.end(), *symbol) == symbols.end())
            symbols.push_back(*symbol);
    };
    for (const Position& position : state.positions) add(position.symbol);
    for (const Order& order : state.orders) add(order.instrument);
    return symbols;
}

int run_watch(front::CommandContext& ctx, const WatchOptions& options) {
    front::catch_stop_signals();
    // Fixed before connecting, so the time spent connecting and reconnecting counts towards the
    // run.
    std::optional<Clock::time_point> until;
    if (options.for_seconds)
        until = Clock::now() +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options.for_seconds));
    auto session = front::connect_session(ctx);
    if (!session) return front::kExitFailed;
    subscribe_held(ctx, *session);
    auto events = front::start_events(*session, ctx.err);
    if (!events) return front::kExitFailed;
    front::LiveConnection live{std::move(*session), std::move(*events)};

    WatchLines printer(ctx.json);
    // Once a write fails this stays false: print writes no more, and the pump's callback returns
    // it to end the loop.
    bool written = true;
    // Reads `live` by reference, so after the swap below the same printer works with the new
    // session.
    auto print = [&](const BrokerEvent& event, const StateChange& change) {
        const std::string text = printer.lines(doc_header(live.session), event, live.session.state, change);
        if (!text.empty() && written) written = front::write_lines(ctx.out, text);
    };
    // A step of reconnecting, as a connection event with --json (the text lines go to stderr).
    auto say_step = [&](ConnectionState state, const std::string& text) {
        ctx.err << text << "\n";
        ctx.err.flush();
        if (ctx.json) print(BrokerEvent(BrokerEvent::Connection{ConnectionNotice{state, std::nullopt, text}}), {});
    };

    for (;;) {
        std::string lost_why;
        const front::PumpEnd end = front::pump_events(live.events, until, [&](BrokerEvent& event) {
            // Applied before printing, so the line is made from the state that already includes
            // the event.
            const StateChange change = live.session.state.apply(event);
            print(event, change);
            if (const auto* notice = std::get_if<BrokerEvent::Connection>(&event.payload);
                notice && !options.no_reconnect && front::declares_dead(notice->notice)) {
                lost_why = notice->notice.text.empty() ? "the broker said so" : notice->notice.text;
                return false;
            }
            return written;
        });
        // A connection is lost in two ways: the stream closes, or a notice declares it dead while
        // the stream is still open. The second leaves its mark in lost_why, which is why that text
        // is never left empty there.
        const bool lost = end == front::PumpEnd::Disconnected || !lost_why.empty();
        if (!written || !lost || options.no_reconnect) {
            live.session.handle->disconnect();
            if (front::say_stream_failure(end, written, "events", ctx.err)) return front::kExitFailed;
            return front::kExitDone;
        }
        if (lost_why.empty()) lost_why = "the broker closed the event stream";
        live.session.handle->disconnect();

        // Connect again, to the account selected now, until it works, is refused, or the run ends.
        const std::optional<std::string> account = live.session.state.current_account_id();
        front::ReconnectSchedule schedule;
        // Sets the first due time, which the loop reads; each failed attempt sets the next.
        schedule.lost(Clock::now());
        std::optional<front::LiveConnection> fresh;
        for (;;) {
            say_step(ConnectionState::Reconnecting,
                     front::reconnecting_line(lost_why, schedule.wait(), schedule.attempt()));
            // Stopped, or the time is up: the run ends as it would have with the connection up.
            if (!wait_until(*schedule.due(), until)) return front::kExitDone;
            front::ConnectAttempt attempt = front::connect_quietly(ctx, account);
            if (attempt.live) {
                fresh = std::move(attempt.live);
                break;
            }
            // An attempt not worth repeating ends the run as failed instead of waiting again.
            if (!attempt.retry) {
                ctx.err << "Reconnecting stopped: " << attempt.why << "\n";
                return front::kExitFailed;
            }
            lost_why = attempt.why;
            schedule.failed(Clock::now());
        }
        // What the new picture differs in from the last one, fills of the gap among them; then the
        // new connection's stream, as before.
        front::keep_session_history(live.session.state, fresh->session.state);
        // Needs both pictures, so it has to run before the old one is overwritten by the move.
        const StateChange since = changes_between(live.session.state, fresh->session.state);
        live = std::move(*fresh);
        subscribe_held(ctx, live.session);
        for (const BrokerEvent& event : picture_events(live.session.state, since)) print(event, since);
        say_step(ConnectionState::Reconnected,
                 fmt::format("reconnected to {}; picture refreshed", front::broker_address(ctx.config)));
        // The catch-up lines above are written outside the pump, so a failed write has to be
        // checked here before listening again.
        if (!written) {
            live.session.handle->disconnect();
            front::say_stream_failure(front::PumpEnd::Done, written, "events", ctx.err);
            return front::kExitFailed;
        }
    }
}

}  // namespace quillon::cli
