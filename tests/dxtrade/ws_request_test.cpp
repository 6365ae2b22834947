// The push channel's upgrade request: URL, query, Host and the header list, and what cannot be sent.
#include <gtest/gtest.h>

#include "dxtrade/push_handshake.h"
#include "support/matchers.h"

using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

constexpr std::string_view kQuery =
    "?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket"
    "&X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

TEST(PushRequest, UrlAndHostFromBaseUrl) {
    struct Case {
        std::string base, url_prefix, host;
    };
    const Case cases[] = {
        {"https://trade.example.com", "wss://trade.example.com", "trade.example.com"},
        {"https://trade.example.com:8443", "wss://trade.example.com:8443", "trade.example.com:8443"},
        {"http://127.0.0.1:9000", "ws://127.0.0.1:9000", "127.0.0.1:9000"},
        // Every occurrence is rewritten, not only the scheme.
        {"https://proxy.example/https://x", "wss://proxy.example/wss://x", "proxy.example"},
        {"http://a/b/http://c", "ws://a/b/ws://c", "a"},
        // Other schemes stay; connecting then fails with a URL error (see the handshake tests).
        {"ftp://files.example", "ftp://files.example", "files.example"},
        {"no-scheme.example/x", "no-scheme.example/x", "no-scheme.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(push_url(c.base), c.url_prefix + "/client/connector" + std::string(kQuery)) << c.base;
        EXPECT_EQ(push_host(c.base), c.host) << c.base;
    }
}

TEST(PushRequest, HeadersInOrder) {
    auto request = build_upgrade_request("https://trade.example.com:8443", "SID=abc; csrf=t0k");
    ASSERT_THAT(request, IsOk());
    std::vector<std::pair<std::string, std::string>> want = {
        {"Host", "trade.example.com:8443"},
        {"Cookie", "SID=abc; csrf=t0k"},
        {"Origin", "https://trade.example.com:8443"},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", ""},  // filled in by the client with its own key
    };
    EXPECT_EQ(request->headers, want);

    auto empty_cookie = build_upgrade_request("http://h", "");
    ASSERT_THAT(empty_cookie, IsOk());
    EXPECT_EQ(empty_cookie->headers.at(1), (std::pair<std::string, std::string>{"Cookie", ""}));
}

TEST(PushRequest, UnsendableRequestIsAWebSocketError) {
    struct Case {
        std::string base, cookie, message;
    };
    const Case cases[] = {
        {"https://h", "SID=a\r\nX-Evil: 1", "Failed to build WS request: failed to parse header value"},
        {"https://h", std::string("SID=a\0b", 7), "Failed to build WS request: failed to parse header value"},
        {"https://h x", "", "Failed to build WS request: invalid uri character"},
        {"https://h\n", "", "Failed to build WS request: invalid uri character"},
        // 18 browser-sized cookies: more than the WebSocket client can send (it used to abort the process).
        {"https://h", std::string(72018, 'c'),
         "Failed to build WS request: the Cookie header is 72018 bytes, more than the 65533 the WebSocket client can "
         "send"},
    };
    for (const auto& c : cases) {
        auto request = build_upgrade_request(c.base, c.cookie);
        ASSERT_FALSE(request.has_value()) << c.message;
        EXPECT_EQ(request.error(), Error::websocket(c.message));
        EXPECT_EQ(request.error().to_string(), "WebSocket error: " + c.message);
    }
    // A tab is allowed in a header value; a value of the client's largest size too.
    EXPECT_THAT(build_upgrade_request("https://h", "a=\tb"), IsOk());
    EXPECT_THAT(build_upgrade_request("https://h", std::string(kMaxUpgradeHeaderValue, 'c')), IsOk());
}

}  // namespace
}  // namespace quillon::dxtrade
