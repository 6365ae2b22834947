// The settings of the DXtrade adapter's transports (HTTP client, WebSocket client, push channel):
// plain values whose defaults are the product's; tests shorten the waits.
#pragma once

#include <chrono>
#include <cstddef>

namespace quillon::dxtrade {

// About what browsers keep per site.
inline constexpr std::size_t kDefaultMaxCookies = 150;

struct HttpClientOptions {
    // Bounds the TCP connect and TLS handshake of each request.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // Bounds each request as a whole, its body included: a server that accepts and never answers
    // ends the call with a timeout instead of holding the caller forever.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
    // The largest answer body taken, before and after gzip decoding; a larger one is unreadable.
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // The most cookies the session's jar keeps (see CookieJar); about what a browser keeps per site.
    std::size_t max_cookies = kDefaultMaxCookies;
    long max_idle_connections = 100;
};

struct WebSocketOptions {
    // Bounds name resolution, TCP connect, the TLS handshake and the upgrade together.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // How long close() waits for the closing handshake before it drops the connection.
    std::chrono::milliseconds close_timeout{std::chrono::seconds(2)};
    // The largest message read; a larger one ends the connection with an error.
    std::size_t max_message_bytes = 64 * 1024 * 1024;
};

// Timing of the push channel. The defaults are the product's; tests shorten them.
struct PushSettings {
    std::chrono::milliseconds handshake_read_timeout{std::chrono::seconds(15)};  // cap of one read
    std::chrono::milliseconds accounts_window{std::chrono::seconds(12)};         // waiting for the account list
    // Upper bound for the current account's positions, orders and metrics after the account list:
    // long enough for a slow terminal; [broker] snapshot_timeout_s replaces it.
    std::chrono::milliseconds snapshot_window{std::chrono::seconds(10)};
    // While streaming: a Tick after this long without a message.
    std::chrono::milliseconds stream_read_timeout{std::chrono::seconds(5)};
    // While streaming, a WebSocket ping goes out this often (more often when the handshake announced a
    // shorter heartbeat), so that proxies see traffic and a live server answers; a channel from which
    // nothing at all (no message, ping or pong) arrived for silence_limit is declared dead.
    std::chrono::milliseconds ping_interval{std::chrono::seconds(5)};
    std::chrono::milliseconds silence_limit{std::chrono::seconds(15)};
    WebSocketOptions connection;  // connect and close bounds of the WebSocket client
};

}  // namespace quillon::dxtrade
