// A tiny scripted TWS peer for the client's socket tests: listens on 127.0.0.1 (port 0),
// accepts one connection and runs the test's script on its own thread. The script reads the
// client's bytes and writes hand-made frames; every message read is recorded.
// Framing here is written independently of the client's codec on purpose.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::ibkr::tws::test_support {

class LoopbackTws {
public:
    class Conn {
    public:
        explicit Conn(int fd, LoopbackTws* owner) : fd_(fd), owner_(owner) {}

        // Reads exactly n bytes (empty string on EOF or after the wait limit).
        std::string read_bytes(size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
            std::string out;
            auto deadline = std::chrono::steady_clock::now() + wait;
            while (out.size() < n) {
                int left = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count());
                if (left <= 0) return {};
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, left) <= 0) return {};
                char buf[4096];
                ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
                if (got <= 0) return {};
                out.append(buf, static_cast<size_t>(got));
            }
            return out;
        }

        // The 17 handshake bytes as received.
        std::string read_handshake() { return read_bytes(17); }

        // One framed message split into fields; nullopt on EOF / wait limit.
        std::optional<std::vector<std::string>> read_message(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
            std::string head = read_bytes(4, wait);
            if (head.size() != 4) return std::nullopt;
            uint32_t n = (uint32_t(uint8_t(head[0])) << 24) | (uint32_t(uint8_t(head[1])) << 16) |
                         (uint32_t(uint8_t(head[2])) << 8) | uint32_t(uint8_t(head[3]));
            std::string body = read_bytes(n, wait);
            if (body.size() != n) return std::nullopt;
            std::vector<std::string> fields;
            std::string cur;
            for (char c : body) {
                if (c == '\0') {
                    fields.push_back(cur);
                    cur.clear();
                } else {
                    cur.push_back(c);
                }
            }
            owner_->record(fields);
            return fields;
        }

        // Reads messages until one with this id (others are recorded and dropped).
        std::optional<std::vector<std::string>> await(const std::string& id) {
            while (auto m = read_message()) {
                if (!m->empty() && (*m)[0] == id) return m;
            }
            return std::nullopt;
        }

        void send_raw(const std::string& bytes) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<size_t>(n);
            }
        }

        // One frame whose fields are written as given, each followed by a NUL.
        void send(std::initializer_list<std::string> fields) { send(std::vector<std::string>(fields)); }
        void send(const std::vector<std::string>& fields) {
            std::string body;
            for (const auto& f : fields) {
                body += f;
                body.push_back('\0');
            }
            uint32_t n = static_cast<uint32_t>(body.size());
            std::string out{char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
            send_raw(out + body);
        }

        // Handshake reply, startApi, then managedAccounts and nextValidId.
        void accept_session(const std::string& version = "176", const std::string& accounts = "DU1234567",
                            const std::string& next_id = "1") {
            read_handshake();
            send({version, "20250101 12:00:00 EST"});
            read_message();  // startApi
            // The notice goes first so that it is routed before the client reports ready.
            send({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
            send({"15", "1", accounts});
            send({"9", "1", next_id});
        }

        // Waits until the client closes its side (EOF); true when it did within the wait.
        bool wait_for_eof(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
            while (read_message(wait)) {}
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) < 0) return false;
            char c;
            return ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
        }

        void close() {
            if (fd_ >= 0) {
                ::shutdown(fd_, SHUT_RDWR);
                ::close(fd_);
                fd_ = -1;
            }
        }

    private:
        int fd_;
        LoopbackTws* owner_;
    };

    explicit LoopbackTws(std::function<void(Conn&)> script) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return;
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) return;
            Conn conn(fd, this);
            script(conn);
            conn.close();
        });
    }

    ~LoopbackTws() {
        join();
        ::close(listen_fd_);
    }

    uint16_t port() const { return port_; }

    // Waits for the script to finish.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::vector<std::vector<std::string>> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // The ids (field 0) of every message received, in order.
    std::vector<std::string> received_ids() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> ids;
        for (const auto& m : received_) ids.push_back(m.empty() ? "" : m[0]);
        return ids;
    }

private:
    void record(const std::vector<std::string>& fields) {
        std::lock_guard lock(mutex_);
        received_.push_back(fields);
    }

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> received_;
};

}  // namespace quillon::ibkr::tws::test_support
