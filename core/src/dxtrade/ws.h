// The DXtrade push channel: the handshake that opens it and builds the first AppState from what the
// server pushes, and the streamer whose thread turns every later push message into BrokerEvents.
// handshake and start run on the caller's thread; after start only the stream thread touches the connection.
// Every handshake read waits at most the time left in its window, so the windows are upper bounds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "broker.h"
#include "dxtrade/message.h"
#include "dxtrade/settings.h"
#include "dxtrade/snapshot_arrivals.h"
#include "dxtrade/websocket.h"
#include "event_channel.h"
#include "result.h"
#include "state.h"

namespace quillon::dxtrade {

inline constexpr std::string_view kConnectorPath = "/client/connector";
// The longest header value the WebSocket client can put in the upgrade request.
inline constexpr std::size_t kMaxUpgradeHeaderValue = 65533;

struct HandshakeResult {
    AppState state;           // every message received during the handshake applied, marked connected
    std::string tracking_id;  // the server-assigned id (36 characters); empty when none arrived
    WebSocketConnection connection;
    SnapshotArrivals arrived;  // what of each account's snapshot came so far
};

// The push URL of a base URL: schemes rewritten to "wss://" / "ws://", the connector path and the
// fixed Atmosphere query.
std::string push_url(std::string_view base_url);

// The "Host" value: what follows the first "://" up to the next "/" (host with its port, if any).
std::string push_host(std::string_view base_url);

// The upgrade request of the push channel (URL, then Host, Cookie, Origin, Connection, Upgrade,
// Sec-WebSocket-Version, Sec-WebSocket-Key). Error::WebSocket "Failed to build WS request: {}" when the
// URL or a header value cannot go on the wire (e.g. control characters in the cookie text).
Result<UpgradeRequest> build_upgrade_request(std::string_view base_url, std::string_view cookie_header);

// Opens the push connection and reads until the account list has arrived (at most the accounts
// window); the state is not yet marked connected. Error::WebSocket when the request cannot be built
// or the connection cannot be opened (the WebSocket client's own text), "no account list received
// from the push channel within {window}", or "push channel closed before the account list arrived".
Result<HandshakeResult> open_push(std::string_view base_url, std::string_view cookie_header,
                                  const PushSettings& settings = {});

// Reads on until the current account's positions, orders and metrics have all arrived (at once when
// they came with the account list), then marks the state connected. When the snapshot window passes
// first, the snapshot is what arrived and a "[ws]" debug line names what did not. With no current
// account there is nothing to wait for. Error::WebSocket "push channel closed before the positions,
// orders and metrics of {account} arrived" when the channel ends first.
Result<void> collect_snapshot(HandshakeResult& push, const PushSettings& settings = {});

// open_push, then collect_snapshot.
Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const PushSettings& settings = {});

// Sets the read timeout of the connection's reads; never fails.
void set_read_timeout(WebSocketConnection& connection, std::chrono::milliseconds timeout);

// Applies the message's events (into_broker_events) to the state, in order.
void apply_message(AppState& state, DxTradeMessage message);

// Starts the stream thread, which owns the connection and the sender: it sends the events of every
// text frame in order and a Tick for every read that timed out, and ends (after sending an empty close
// message) on the server's close, a read error, or a send that fails because the receiver is gone.
// A thread that cannot be created aborts the process ("[dxtrade] fatal: cannot start the push stream
// thread: ..."), as every adapter thread does.
std::thread stream(WebSocketConnection connection, EventSender sender);

// The DXtrade event source: holds the push connection the handshake left open until start.
class DxTradeStreamer final : public BrokerStreamer {
public:
    explicit DxTradeStreamer(WebSocketConnection connection, PushSettings settings = {});

    // Sets the streaming read timeout, then starts the stream thread. Error::Io only when the thread
    // cannot be created (or when called a second time).
    Result<Started> start() && override;

private:
    std::optional<WebSocketConnection> connection_;
    PushSettings settings_;
};

}  // namespace quillon::dxtrade
