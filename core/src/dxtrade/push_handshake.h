// The handshake of the DXtrade push channel: the upgrade request that opens it, and the reads that
// build the first AppState from what the server pushes. Runs on the caller's thread, which owns the
// connection until it hands it to the streamer (streamer.h). Every handshake read waits at most the
// time left in its window, so the windows are upper bounds.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "dxtrade/message.h"
#include "dxtrade/settings.h"
#include "dxtrade/snapshot_arrivals.h"
#include "dxtrade/web/atmosphere.h"
#include "dxtrade/web/websocket.h"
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
    AtmosphereReader reader;   // the connection's framing, with any message begun and not yet whole
    // The heartbeat interval the handshake frame announced; zero when it announced none.
    std::chrono::milliseconds heartbeat{0};
};

// The heartbeat interval of an Atmosphere handshake frame, "<length>|<tracking id>|<interval>|<padding>|":
// the digits after the tracking id, in seconds (a value of 1000 or more is taken as milliseconds, as
// some runtimes send it). Zero when the frame carries none.
std::chrono::milliseconds handshake_heartbeat(std::string_view frame, std::string_view tracking_id);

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
// from the push channel within {window}", "push channel closed before the account list arrived", or
// the framing's own text (AtmosphereReader::read) when the messages cannot be read.
Result<HandshakeResult> open_push(std::string_view base_url, std::string_view cookie_header,
                                  const PushSettings& settings = {});

// Reads on until the current account's positions, orders and metrics have all arrived (at once when
// they came with the account list), then marks the state connected. With no current account there is
// nothing to wait for. Error::WebSocket "push channel closed before the positions, orders and metrics
// of {account} arrived" when the channel ends first, the framing's text when the messages cannot be
// read, and, when the snapshot window passes first, "the terminal sent no {parts} for {account}
// within {window}; try again, or raise [broker] snapshot_timeout_s": a part of the picture is never
// shown as the whole of it.
Result<void> collect_snapshot(HandshakeResult& push, const PushSettings& settings = {});

// open_push, then collect_snapshot.
Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const PushSettings& settings = {});

// Applies the message's events (into_broker_events) to the state, in order.
void apply_message(AppState& state, DxTradeMessage message);
// Notes the message in `arrived` and applies its events (SnapshotArrivals::events_of), in order.
void apply_message(AppState& state, SnapshotArrivals& arrived, DxTradeMessage message);

}  // namespace quillon::dxtrade
