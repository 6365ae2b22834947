// DxTradeStreamer: the DXtrade event source. It holds the push connection the handshake
// (push_handshake.h) left open until start, which hands the connection to the stream thread: from
// then on only that thread touches it, turning every push message into BrokerEvents.
#pragma once

#include <chrono>
#include <optional>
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

// Starts the stream thread, which owns the connection and the sender: it sends the events of every
// text frame in order and a Tick for every read that timed out, and ends (after sending an empty close
// message) on the server's close, a read error, or a send that fails because the receiver is gone.
// Messages that cannot be read (AtmosphereReader::read) end it too, after a Connection notice (Lost)
// with the framing's text: nothing that comes after them can be trusted to be read right.
// A thread that cannot be created aborts the process ("[dxtrade] fatal: cannot start the push stream
// thread: ..."), as every adapter thread does.
std::thread stream(WebSocketConnection connection, EventSender sender, PushReadState read_state = {});

class DxTradeStreamer final : public BrokerStreamer {
public:
    explicit DxTradeStreamer(WebSocketConnection connection, PushSettings settings = {}, PushReadState read_state = {});

    // Sets the streaming read timeout, then starts the stream thread. Error::Io only when the thread
    // cannot be created (or when called a second time).
    Result<Started> start() && override;

private:
    std::optional<WebSocketConnection> connection_;
    PushSettings settings_;
    PushReadState read_state_;
};

}  // namespace quillon::dxtrade
