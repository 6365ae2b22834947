// The simulator's listener: plain HTTP requests (not upgrades) go to the pluggable handler, or get 404.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dxtrade/push_server.h"

namespace quillon::sim::dxtrade {
namespace {

// Sends one raw request and returns everything the server sent until it closed the connection.
std::string exchange(std::uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A failed connect gives marker text instead of an exception. No expected status line starts
    // with it, so the caller's own check fails and shows that the server was unreachable.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "<connect failed>";
    }
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the server closed the connection and a negative value is a socket error; both
        // end the loop with what has arrived so far. There is no receive timeout, so the function
        // returns only once the server closes, which the request below asks for with "Connection:
        // close".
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

}  // namespace
}  // namespace quillon::sim::dxtrade
