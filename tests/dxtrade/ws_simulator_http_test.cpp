// The simulator's listener: plain HTTP requests (not upgrades) go to the pluggable handler, or get 404;
// a push client that stops reading is cut rather than buffered for without end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "dxtrade/push_server.h"

namespace quillon::sim::dxtrade {
namespace {

// A socket connected to the server, or -1.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one raw request and returns everything the server sent until it closed the connection.
std::string exchange(std::uint16_t port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) return "<connect failed>";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

TEST(SimulatorHttp, RequestsThatAreNotUpgradesGoToTheHandler) {
    PushServer server;
    const std::string request =
        "POST /api/auth/login?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Second: b\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}";
    // No handler is installed yet, so this covers the default answer. The same bytes are sent
    // again below over a new connection, and only the handler differs.
    EXPECT_TRUE(exchange(server.port(), request).starts_with("HTTP/1.1 404 Not Found\r\n"));

    SimHttpRequest seen;
    server.set_http_handler([&seen](const SimHttpRequest& r) {
        seen = r;
        return SimHttpResponse{200, {{"Set-Cookie", "SID=abc; Path=/"}}, R"({"ok":true})"};
    });
    // The handler stores its copy in seen before it returns the response, so seen is filled once
    // this call has the full answer.
    std::string answer = exchange(server.port(), request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("Set-Cookie: SID=abc; Path=/\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(R"({"ok":true})")) << answer;
    EXPECT_EQ(seen.method, "POST");
    // The target is split at the question mark, which belongs to neither part:
    // "/api/auth/login?x=1" gives this path and the query "x=1".
    EXPECT_EQ(seen.path, "/api/auth/login");
    EXPECT_EQ(seen.query, "x=1");
    EXPECT_EQ(seen.body, "{}");
    // Must stop the test when it fails, because the next line indexes the list. Host is entry 0
    // and X-Second entry 1, so the sending order is checked too.
    ASSERT_GE(seen.headers.size(), 2u);
    EXPECT_EQ(seen.headers[1], (std::pair<std::string, std::string>{"X-Second", "b"}));
    EXPECT_TRUE(server.connections().empty());  // no push connection was recorded
}

TEST(SimulatorPush, AClientThatStopsReadingIsCutOnceItsPushesPassTheBound) {
    PushServer::Options options;
    options.max_pending_push_bytes = 1024 * 1024;
    PushServer server(options);
    // An upgrade to the push channel, and then not one byte read.
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    const std::string upgrade =
        "GET /client/connector HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
    ASSERT_TRUE(server.wait_until([](const auto& r) { return !r.empty(); }, std::chrono::seconds(5)));
    // Far more than the socket's buffers and the bound together hold.
    const std::string quote(64 * 1024, 'q');
    bool cut = false;
    for (int i = 0; i < 2000 && !cut; ++i) {
        server.push_text(quote);
        cut = server.wait_until([](const auto& r) { return r.at(0).ended; }, std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(cut || server.wait_until([](const auto& r) { return r.at(0).ended; }, std::chrono::seconds(5)))
        << "the connection of a client that does not read stays open";
    ::close(fd);
}

}  // namespace
}  // namespace quillon::sim::dxtrade
