// How failures to open the push connection read, by kind, for upgrade answers that only a broken or
// foreign server gives.
#include <gtest/gtest.h>

#include "dxtrade/support/canned_server.h"
#include "dxtrade/web/websocket.h"

namespace quillon::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::CannedServer;

Error connect_error(const std::string& url, WebSocketOptions options = {}) {
    auto connected = WebSocketConnection::connect(UpgradeRequest{url, {{"Host", "127.0.0.1"}}}, options);
    EXPECT_FALSE(connected.has_value()) << url;
    return connected.has_value() ? Error::websocket("<connected>") : connected.error();
}

// The size check demands some detail after the prefix: a message of just "IO error: " does not
// pass.
bool starts_with(const Error& e, std::string_view prefix) {
    return e.kind() == Error::Kind::WebSocket && e.message().starts_with(prefix) && e.message().size() > prefix.size();
}

TEST(WebSocketClientErrors, UpgradeAnswersByKind) {
    struct Case {
        const char* answer;
        const char* prefix;
    };
    const Case cases[] = {
        // 101 without the accept key.
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "WebSocket protocol error: "},
        // 101 whose accept key belongs to another request.
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         "WebSocket protocol error: "},
        {"HTTP/1.1 302 Found\r\nLocation: /login\r\nContent-Length: 0\r\n\r\n", "HTTP error: 302 Found"},
        {"SSH-2.0-OpenSSH\r\n\r\n", "HTTP format error: "},
        {"", "IO error: "},  // closed without an answer
    };
    for (const auto& c : cases) {
        CannedServer server(c.answer);
        Error e = connect_error(server.ws_url());
        // A prefix ending in ": " leaves the detail open and only its start is checked; "HTTP
        // error: 302 Found" does not end so and is compared whole.
        if (std::string_view(c.prefix).ends_with(": ")) {
            EXPECT_TRUE(starts_with(e, c.prefix)) << c.answer << " -> " << e.message();
        } else {
            EXPECT_EQ(e, Error::websocket(c.prefix)) << c.answer;
        }
    }
}

TEST(WebSocketClientErrors, UnansweredUpgradeTimesOut) {
    // The empty answer again, but held: nothing arrives and the connection does not end, so only
    // the timeout can finish the connect.
    CannedServer server("", /*hold=*/true);
    WebSocketOptions options;
    options.connect_timeout = 300ms;
    EXPECT_EQ(
        connect_error(server.ws_url(), options),
        Error::websocket("IO error: no answer from 127.0.0.1:" + std::to_string(server.port()) + " within 0.3 s"));
}

TEST(WebSocketClientErrors, DrippingUpgradeAnswerTimesOut) {
    // A byte every 50 ms: the answer would take seconds; the connect bound ends it.
    CannedServer server("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                        CannedServer::Drip{50ms});
    WebSocketOptions options;
    options.connect_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        connect_error(server.ws_url(), options),
        Error::websocket("IO error: no answer from 127.0.0.1:" + std::to_string(server.port()) + " within 0.3 s"));
    // The answer is 77 bytes, about 3.9 s at this pace. A limit renewed by each byte would run
    // past 3 s and then meet the missing accept key instead of the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(WebSocketClientErrors, UrlsTheClientRejects) {
    // In order: a scheme that is not a WebSocket one, no scheme, no host, a port above 65535 and
    // an IPv6 bracket left open.
    for (const char* url : {"http://127.0.0.1/x", "127.0.0.1:80", "ws:///path", "ws://host:99999/", "ws://[::1/"}) {
        Error e = connect_error(url);
        EXPECT_TRUE(starts_with(e, "URL error: ")) << url << " -> " << e.message();
    }
}

}  // namespace
}  // namespace quillon::dxtrade
