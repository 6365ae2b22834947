#include "watch_command.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "event_pump.h"
#include "output.h"
#include "terminal.h"

namespace quillon::cli {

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

int run_watch(front::CommandContext& ctx, std::optional<double> for_seconds) {
    front::catch_stop_signals();
    auto session = front::connect_session(ctx);
    if (!session) return front::kExitFailed;
    const auto symbols = watched_symbols(session->state);
    if (!symbols.empty()) {
        if (auto subscribed = session->handle->subscribe_quotes(symbols); !subscribed)
            ctx.err << "Quotes not subscribed: " << front::shown_error(subscribed.error()) << "\n";
    }
    auto events = front::start_events(*session, ctx.err);
    if (!events) return front::kExitFailed;

    std::optional<std::chrono::steady_clock::time_point> until;
    if (for_seconds)
        until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(*for_seconds));
    bool written = true;
    const front::PumpEnd end = front::pump_events(*events, until, [&](BrokerEvent& event) {
        const StateChange change = session->state.apply(event);
        const std::string line = ctx.json ? event_json(doc_header(*session), event, session->state, change)
                                          : event_text(event, session->state, change);
        if (!line.empty()) written = front::write_lines(ctx.out, line);
        return written;
    });
    session->handle->disconnect();
    if (front::say_stream_failure(end, written, "events", ctx.err)) return front::kExitFailed;
    return front::kExitDone;
}

}  // namespace quillon::cli
