/*
 * Runs the push channel's read loop on a thread of its own and turns what the channel brings into
 * events for a receiver. Starting moves the connection, the options and the handshake's read state
 * into that thread, so the loop needs no lock for them. Each pass checks for silence, sends the
 * pings and heartbeats that are due, then blocks in one read that times out at the nearest
 * deadline. Text frames pass through the framing reader and the snapshot state to the sender in
 * order, and a new fill also triggers a read of the trade log.
 */
#include "dxtrade/streamer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "diag.h"
#include "dxtrade/web/atmosphere.h"
#include "seconds_text.h"
#include "thread_spawn.h"

namespace quillon::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

// The Atmosphere client heartbeat: the padding character the handshake announced.
constexpr std::string_view kClientHeartbeat = "X";

// Only a server close passes a code, and even that may be absent; silence, framing errors and read
// errors have the text alone.
BrokerEvent lost(std::string text, std::optional<std::int64_t> code = std::nullopt) {
    return BrokerEvent::Connection{ConnectionNotice{ConnectionState::Lost, code, std::move(text)}};
}

// Code 1001 with the reason "bye" ends the text in " (code 1001): bye"; without either, the bare
// sentence is left.
std::string closed_text(const WsRead& read) {
    std::string text = "the web terminal closed the push channel";
    if (read.close_code) text += fmt::format(" (code {})", *read.close_code);
    if (!read.data.empty()) text += ": " + read.data;
    return text;
}

// Which orders a push showed filled, and how far: an order filled further than last seen means new
// fills, which the trade log names.
class FillWatch {
public:
    // Remembers what it sees, so a second call with the same event gives false. The first sight of
    // an order that already has fills counts as new.
    bool saw_new_fill(const BrokerEvent& event) {
        const std::vector<Order>* orders = orders_in(event);
        if (!orders) return false;
        bool more = false;
        for (const Order& order : *orders) {
            if (!order.orderId || !order.filledQuantity || *order.filledQuantity == 0) continue;
            double& seen = filled_[*order.orderId];
            // Sizes are compared without sign, so -2 after -1 is further. Filled quantities 1, 1,
            // 3 of one order give true, false, true.
            if (std::abs(*order.filledQuantity) > std::abs(seen)) {
                seen = *order.filledQuantity;
                more = true;
            }
        }
        return more;
    }

private:
    std::map<std::string, double> filled_;  // by order id
};

void run_stream(WebSocketConnection& connection, const EventSender& sender, const StreamOptions& options,
                PushReadState& state) {
    // The shorter interval wins: 5 s pings with a 3 s heartbeat go out every 3 s. A zero heartbeat
    // must stay out of the minimum, or a ping would be due on every pass.
    const auto ping_every =
        options.heartbeat.count() > 0 ? std::min(options.ping_interval, options.heartbeat) : options.ping_interval;
    auto now = Clock::now();
    auto last_heard = now;
    auto next_tick = now + options.tick_interval;
    auto next_ping = now + ping_every;
    // Without a heartbeat this deadline never comes due and never wins the minimum below.
    auto next_beat = options.heartbeat.count() > 0 ? now + options.heartbeat : Clock::time_point::max();
    FillWatch fills;
    for (;;) {
        now = Clock::now();
        if (now - last_heard >= options.silence_limit) {
            static_cast<void>(sender.send(lost(silent_channel_text(options.silence_limit))));
            return;
        }
        // A send that fails has broken the connection: the read below says how.
        if (now >= next_ping) {
            connection.ping();
            // Counted from now, not from the missed deadline, so a late pass sends one ping and
            // not a burst.
            next_ping = now + ping_every;
        }
        if (now >= next_beat) {
            connection.send_text(kClientHeartbeat);
            next_beat = now + options.heartbeat;
        }
        const auto wake = std::min({next_tick, next_ping, next_beat, last_heard + options.silence_limit});
        // Rounding up keeps the read from waking just short of its deadline and looping again. The
        // 1 ms floor covers a deadline already past, such as a tick that came due during a long
        // trade log read.
        connection.set_read_timeout(
            std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(wake - now)));
        WsRead read = connection.read();
        switch (read.kind) {
            case WsRead::Kind::Text: {
                last_heard = Clock::now();
                next_tick = last_heard + options.tick_interval;
                // A tracking id seen now is of no use: the session keeps the handshake's.
                Result<AtmosphereFrame> frame = state.reader.read_messages(read.data);
                if (!frame) {
                    (void)sender.send(lost(frame.error().message()));
                    return;
                }
                bool filled = false;
                for (DxTradeMessage& message : frame->messages) {
                    for (BrokerEvent& event : state.arrived.events_of(std::move(message))) {
                        // The call stands left of the || so that every event updates the watch,
                        // even once filled is true. It must also come before the event is moved
                        // away.
                        filled = fills.saw_new_fill(event) || filled;
                        if (!sender.send(std::move(event))) return;
                    }
                }
                // Asked once per frame, however many orders filled further, and after the frame's
                // events, so the receiver has the orders before their fills.
                if (filled && options.read_fills) {
                    auto read_fills = options.read_fills();
                    // Nothing was read or pinged during the call: the channel gets a ping at once and
                    // at least half the silence limit to answer it.
                    next_ping = Clock::now();
                    // With a 15 s limit, a call that took 20 s leaves last_heard 7.5 s back
                    // instead of ending the channel on the next pass; max keeps a more recent
                    // time.
                    last_heard = std::max(last_heard, Clock::now() - options.silence_limit / 2);
                    if (read_fills) {
                        if (!sender.send(std::move(*read_fills))) return;
                    } else if (diag::debug_on()) {
                        diag::debug("fills",
                                    fmt::format("the trade log could not be read: {}", read_fills.error().message()));
                    }
                }
                break;
            }
            case WsRead::Kind::TimedOut:
                // The read may have timed out for a ping or a heartbeat, so the tick's own
                // deadline is checked.
                if (Clock::now() >= next_tick) {
                    next_tick = Clock::now() + options.tick_interval;
                    if (!sender.send(BrokerEvent::Tick{})) return;
                }
                break;
            // These prove the channel alive but bring no events, so next_tick stays: a Tick still
            // comes while only pongs arrive.
            case WsRead::Kind::Binary:
            case WsRead::Kind::Ping:
            case WsRead::Kind::Pong: last_heard = Clock::now(); break;
            case WsRead::Kind::Close: static_cast<void>(sender.send(lost(closed_text(read), read.close_code))); return;
            case WsRead::Kind::Error:
                static_cast<void>(sender.send(lost("the web terminal's push channel broke: " + read.data)));
                return;
        }
    }
}

}  // namespace

std::string silent_channel_text(std::chrono::milliseconds silence_limit) {
    return fmt::format("the web terminal's push channel went silent: nothing for {}", seconds_text(silence_limit));
}

StreamOptions stream_options(const PushSettings& settings, std::chrono::milliseconds heartbeat,
                             FillsReader read_fills) {
    StreamOptions options;
    // The read timeout setting becomes the tick interval; the loop works out its actual read
    // timeouts itself.
    options.tick_interval = settings.stream_read_timeout;
    options.ping_interval = settings.ping_interval;
    options.silence_limit = settings.silence_limit;
    options.heartbeat = heartbeat;
    options.read_fills = std::move(read_fills);
    return options;
}

void set_read_timeout(WebSocketConnection& connection, std::chrono::milliseconds timeout) {
    connection.set_read_timeout(timeout);
}

std::thread stream(WebSocketConnection connection, EventSender sender, StreamOptions options,
                   PushReadState read_state) {
    return spawn_or_abort("dxtrade", "push stream",
                          [connection = std::move(connection), sender = std::move(sender), options = std::move(options),
                           read_state = std::move(read_state)]() mutable {
                              run_stream(connection, sender, options, read_state);
                              // Reached after every ending, since run_stream reports them all by
                              // returning.
                              connection.close();
                              // The connection and the sender go with the thread; the receiver then sees the channel end.
                          });
}

DxTradeStreamer::DxTradeStreamer(WebSocketConnection connection, PushSettings settings, PushReadState read_state,
                                 std::chrono::milliseconds heartbeat, FillsReader read_fills)
    : connection_(std::move(connection)),
      options_(stream_options(settings, heartbeat, std::move(read_fills))),
      read_state_(std::move(read_state)) {}

Result<BrokerStreamer::Started> DxTradeStreamer::start() && {
    if (!connection_) return Error::io("the push stream was already started");
    auto [sender, receiver] = make_event_channel();
    std::thread worker =
        stream(std::move(*connection_), std::move(sender), std::move(options_), std::move(read_state_));
    // Moving out of an optional leaves it engaged; only this reset makes a second start fail at
    // the check above.
    connection_.reset();
    return Started{std::move(receiver), std::move(worker)};
}

}  // namespace quillon::dxtrade
