#include "dxtrade/streamer.h"

#include <utility>

#include "dxtrade/web/atmosphere.h"
#include "thread_spawn.h"

namespace quillon::dxtrade {

namespace {

void run_stream(WebSocketConnection& connection, const EventSender& sender, PushReadState& state) {
    for (;;) {
        WsRead read = connection.read();
        switch (read.kind) {
            case WsRead::Kind::Text: {
                // A tracking id seen now is of no use: the session keeps the handshake's.
                Result<AtmosphereFrame> frame = state.reader.read_messages(read.data);
                if (!frame) {
                    (void)sender.send(BrokerEvent::Connection{
                        ConnectionNotice{ConnectionState::Lost, std::nullopt, frame.error().message()}});
                    return;
                }
                for (DxTradeMessage& message : frame->messages) {
                    for (BrokerEvent& event : state.arrived.events_of(std::move(message)))
                        if (!sender.send(std::move(event))) return;
                }
                break;
            }
            case WsRead::Kind::TimedOut:
                if (!sender.send(BrokerEvent::Tick{})) return;
                break;
            case WsRead::Kind::Binary:
            case WsRead::Kind::Ping:
            case WsRead::Kind::Pong: break;
            case WsRead::Kind::Close:
            case WsRead::Kind::Error: return;
        }
    }
}

}  // namespace

void set_read_timeout(WebSocketConnection& connection, std::chrono::milliseconds timeout) {
    connection.set_read_timeout(timeout);
}

std::thread stream(WebSocketConnection connection, EventSender sender, PushReadState read_state) {
    return spawn_or_abort(
        "dxtrade", "push stream",
        [connection = std::move(connection), sender = std::move(sender), read_state = std::move(read_state)]() mutable {
            run_stream(connection, sender, read_state);
            connection.close();
            // The connection and the sender go with the thread; the receiver then sees the channel end.
        });
}

DxTradeStreamer::DxTradeStreamer(WebSocketConnection connection, PushSettings settings, PushReadState read_state)
    : connection_(std::move(connection)), settings_(std::move(settings)), read_state_(std::move(read_state)) {}

Result<BrokerStreamer::Started> DxTradeStreamer::start() && {
    if (!connection_) return Error::io("the push stream was already started");
    set_read_timeout(*connection_, settings_.stream_read_timeout);
    auto [sender, receiver] = make_event_channel();
    std::thread worker = stream(std::move(*connection_), std::move(sender), std::move(read_state_));
    connection_.reset();
    return Started{std::move(receiver), std::move(worker)};
}

}  // namespace quillon::dxtrade
