// A blocking WebSocket client over TCP ("ws://") or TLS ("wss://") for the push channel.
// One connection is owned by one thread at a time (it may be moved between threads); reads wait
// at most the read timeout and leave the connection usable, so the next read continues the message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxtrade/settings.h"
#include "result.h"

namespace quillon::dxtrade {

// The upgrade request to send: the URL and every header, in the order they go on the wire.
// A "Sec-WebSocket-Key" entry marks where the key goes; its value is always the client's own fresh
// key (16 bytes from a cryptographically seeded generator, Base64), since the server's answer is
// checked against it. Without such an entry the key goes last.
struct UpgradeRequest {
    std::string url;  // "ws://host[:port]/path?query" or "wss://..."
    std::vector<std::pair<std::string, std::string>> headers;
};

// What one read found.
struct WsRead {
    enum class Kind {
        Text,      // data: the message (UTF-8)
        Binary,    // data: the message bytes
        Ping,      // answered by the client itself; data: the ping payload
        Pong,      // data: the pong payload
        Close,     // the server's close message; data: its reason text
        TimedOut,  // no complete message within the read timeout; the connection stays usable
        Error,     // data: the error text; the connection is unusable afterwards
    };
    Kind kind;
    std::string data;
    std::optional<std::uint16_t> close_code = std::nullopt;  // Close: the server's status code, when it gave one
};

class WebSocketConnection {
public:
    // Resolves the URL's host, opens TCP (TLS for "wss://", verifying the server's certificate chain
    // against the default trust store, which SSL_CERT_FILE / SSL_CERT_DIR override, and its host name),
    // sends the request and checks the server's upgrade answer. The error is Error::WebSocket whose text
    // is one of "URL error: {}", "IO error: {}", "TLS error: {}", "HTTP error: {}" (status and reason
    // of an answer other than 101), "HTTP format error: {}", "WebSocket protocol error: {}", ...
    static Result<WebSocketConnection> connect(const UpgradeRequest& request, WebSocketOptions options = {});

    WebSocketConnection(WebSocketConnection&&) noexcept;
    WebSocketConnection& operator=(WebSocketConnection&&) noexcept;
    ~WebSocketConnection();

    // Waits for the next message up to the read timeout. A partly received message is kept and
    // completed by the next read.
    WsRead read();

    // Zero means reads wait without limit.
    void set_read_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds read_timeout() const;

    // Sends a ping with this payload (at most 125 bytes kept), waiting at most the close timeout for
    // it to go out; a read in progress is not disturbed. False when it could not be sent (the
    // connection is then unusable, and the next read says why).
    bool ping(std::string_view payload = {});
    // Sends one text message, with the same bound; false when it could not be sent.
    bool send_text(std::string_view text);

    // Sends a close message without status code or reason and waits (up to the close timeout) for the
    // server's answer. Its outcome is not reported; the connection is unusable afterwards.
    void close();

    // Whether the connection runs over TLS.
    bool secure() const;

    class Impl;

private:
    explicit WebSocketConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::dxtrade
