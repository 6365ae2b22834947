// A bare socket client of the simulated TWS for tests that speak the protocol with hand-written
// bytes: frames and the opening bytes, a client that writes them and reads whole frames, and the
// small scenario most of those tests serve. One test thread per client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tws/tws_server.h"

namespace quillon::sim::tws::raw {

using namespace std::chrono_literals;
using Fields = std::vector<std::string>;

inline std::string frame(const Fields& fields) {
    std::string payload;
    for (const auto& f : fields) payload += f + '\0';
    const auto n = static_cast<uint32_t>(payload.size());
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return out + payload;
}

inline std::string hello(const std::string& versions) {
    const auto n = static_cast<uint32_t>(versions.size());
    return std::string("API\0", 4) + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + versions;
}

// A bare socket client: writes raw bytes, reads whole frames.
class RawClient {
public:
    explicit RawClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        connect_errno_ = connected_ ? 0 : errno;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    int connect_errno() const { return connect_errno_; }

    void write(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void send(const Fields& fields) { write(frame(fields)); }
    bool try_write(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0; }

    // Raw bytes of the next frame (header included); none on EOF or timeout (see eof()).
    std::optional<std::string> raw_frame(std::chrono::milliseconds timeout = 2000ms) {
        if (!fill(4, timeout)) return std::nullopt;
        const uint32_t n = (uint32_t(uint8_t(buf_[0])) << 24) | (uint32_t(uint8_t(buf_[1])) << 16) |
                           (uint32_t(uint8_t(buf_[2])) << 8) | uint32_t(uint8_t(buf_[3]));
        if (!fill(4 + n, timeout)) return std::nullopt;
        std::string out = buf_.substr(0, 4 + n);
        buf_.erase(0, 4 + n);
        return out;
    }
    std::optional<Fields> next(std::chrono::milliseconds timeout = 2000ms) {
        auto raw = raw_frame(timeout);
        if (!raw) return std::nullopt;
        Fields f;
        std::size_t start = 4;
        for (std::size_t i = 4; i < raw->size(); ++i)
            if ((*raw)[i] == '\0') {
                f.push_back(raw->substr(start, i - start));
                start = i + 1;
            }
        return f;
    }
    // The next frame whose id is not in `skip` (notices are skipped by default).
    std::optional<Fields> next_of(const std::string& id) {
        for (;;) {
            auto f = next();
            if (!f || f->empty() || (*f)[0] == id) return f;
        }
    }
    bool eof() const { return eof_; }

    // Handshake plus startApi, reading past the start-up burst; returns the negotiated version.
    int start(int client_id = 2001, const std::string& versions = "v100..176") {
        write(hello(versions));
        auto reply = next();
        if (!reply || reply->empty()) return 0;
        send({"71", "2", std::to_string(client_id), ""});
        for (int i = 0; i < 5; ++i) next();  // managedAccounts, nextValidId, three notices
        return std::stoi((*reply)[0]);
    }

private:
    bool fill(std::size_t want, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buf_.size() < want) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
            char tmp[4096];
            const auto n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) {
                eof_ = true;
                return false;
            }
            buf_.append(tmp, std::size_t(n));
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    int connect_errno_ = 0;
    bool eof_ = false;
    std::string buf_;
};

// One account holding 100 AAPL, a working order 42 and a filled order 41 of client 2001, and P&L.
inline TwsScenario aapl_scenario() {
    TwsScenario s;
    TwsPosition p;
    p.account = "DU1234567";
    p.contract.con_id = 265598;
    p.contract.symbol = "AAPL";
    p.contract.exchange = "NASDAQ";
    p.contract.trading_class = "NMS";
    p.position = 100;
    p.avg_cost = 150.25;
    s.positions = {p};
    TwsOrder o;
    o.order_id = 42;
    o.contract.con_id = 265598;
    o.contract.symbol = "AAPL";
    o.total_quantity = 100;
    o.lmt_price = 150.25;
    o.tif = "GTC";
    o.account = "DU1234567";
    o.client_id = 2001;  // the RawClient's
    TwsOrder filled = o;
    filled.order_id = 41;
    filled.status = "Filled";
    filled.filled = 100;
    s.open_orders = {filled, o};
    s.pnl["DU1234567"] = TwsPnl{12.5, std::nullopt, -3.0};
    s.pnl_interval = 50ms;
    return s;
}

struct Started {
    explicit Started(TwsScenario s) : server(std::move(s)) { EXPECT_EQ(server.start(), std::nullopt); }
    TwsServer server;
};

}  // namespace quillon::sim::tws::raw
