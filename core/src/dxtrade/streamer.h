// DxTradeStreamer: the DXtrade event source. It holds the push connection the handshake
// (push_handshake.h) left open until start, which hands the connection to the stream thread: from
// then on only that thread touches it, turning every push message into BrokerEvents and watching
// that the channel stays alive.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "broker.h"
#include "dxtrade/settings.h"
#include "dxtrade/snapshot_arrivals.h"
#include "dxtrade/web/atmosphere.h"
#include "dxtrade/web/websocket.h"
#include "event_channel.h"
#include "result.h"

namespace quillon::dxtrade {

// Sets the read timeout of the connection's reads; never fails.
void set_read_timeout(WebSocketConnection& connection, std::chrono::milliseconds timeout);

// What the handshake read of the connection, handed on with it: the framing (a message may be begun)
// and which snapshot parts came, which makes later ORDERS and POSITIONS updates.
struct PushReadState {
    AtmosphereReader reader;
    SnapshotArrivals arrived;
};

// Reads the account's fills of today from the terminal's trade log (a REST call): those not sent
// before, or changed since. Called on the stream thread only.
using FillsReader = std::function<Result<BrokerEvent::Fills>()>;

// How the stream thread watches the channel.
struct StreamOptions {
    std::chrono::milliseconds tick_interval{std::chrono::seconds(5)};  // a Tick after this long without a message
    std::chrono::milliseconds ping_interval{std::chrono::seconds(5)};
    std::chrono::milliseconds silence_limit{std::chrono::seconds(15)};
    // The heartbeat interval the handshake announced (zero: none): pings go out at least this often,
    // and so does the Atmosphere client heartbeat (the padding character as a text message).
    std::chrono::milliseconds heartbeat{0};
    // Asked after a push shows an order filled further than seen before, for the fills with their
    // trade ids and commissions; none: no fills are followed.
    FillsReader read_fills;
};

// The options of a push channel's settings and the heartbeat its handshake announced.
StreamOptions stream_options(const PushSettings& settings, std::chrono::milliseconds heartbeat = {},
                             FillsReader read_fills = {});

// The notice texts of a channel that ended.
std::string silent_channel_text(std::chrono::milliseconds silence_limit);

// Starts the stream thread, which owns the connection and the sender: it sends the events of every
// text frame in order and a Tick after every tick interval without a message, pings the server at
// the ping interval, and ends (after sending an empty close message) on the server's close, a read
// error or silence past the limit, each announced first as a BrokerEvent::Connection (Lost), or on a
// send that fails because the receiver is gone. Messages that cannot be read
// (AtmosphereReader::read) end it too, after a Connection notice (Lost) with the framing's text:
// nothing that comes after them can be trusted to be read right. A thread that cannot be created aborts the process
// ("[dxtrade] fatal: cannot start the push stream thread: ..."), as every adapter thread does.
std::thread stream(WebSocketConnection connection, EventSender sender, StreamOptions options = {},
                   PushReadState read_state = {});

class DxTradeStreamer final : public BrokerStreamer {
public:
    explicit DxTradeStreamer(WebSocketConnection connection, PushSettings settings = {}, PushReadState read_state = {},
                             std::chrono::milliseconds heartbeat = {}, FillsReader read_fills = {});

    // Starts the stream thread. Error::Io only when the thread cannot be created (or when called a
    // second time).
    Result<Started> start() && override;

private:
    std::optional<WebSocketConnection> connection_;
    StreamOptions options_;
    PushReadState read_state_;
};

}  // namespace quillon::dxtrade
