// A loopback TCP server that answers every connection with fixed bytes (or nothing), for upgrade
// answers no real WebSocket server would give, redirect loops, and peers that drip their answer
// one byte at a time. One connection at a time; stops in its destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillon::dxtrade::testing {

class CannedServer {
public:
    // `answer` goes out once the request's header block has arrived; with `hold` the connection then
    // stays open until the server stops, otherwise it is closed.
    explicit CannedServer(std::string answer, bool hold = false) : answer_(std::move(answer)), hold_(hold) { start(); }

    // Sends `answer` one byte every `every`, then holds the connection. With `after_upgrade` a
    // proper WebSocket upgrade answer (101 with the accept key of the request) goes out at once
    // first, so the dripping bytes are the channel's frames.
    struct Drip {
        std::chrono::milliseconds every;
        bool after_upgrade = false;
    };
    CannedServer(std::string answer, Drip drip) : answer_(std::move(answer)), hold_(true), drip_(drip) { start(); }

private:
    void start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("canned server: cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

public:
    ~CannedServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    std::string ws_url(const std::string& path = "/client/connector") const {
        return "ws://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    // Waits for the socket to become readable, giving up when the server stops.
    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    void serve() {
        while (wait_readable(listener_)) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && wait_readable(fd)) {
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            if (drip_) {
                if (drip_->after_upgrade) {
                    const std::string upgrade =
                        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                        accept_key(request) + "\r\n\r\n";
                    (void)::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
                }
                for (std::size_t i = 0; i < answer_.size() && !stop_; ++i) {
                    (void)::send(fd, answer_.data() + i, 1, MSG_NOSIGNAL);
                    const auto until = std::chrono::steady_clock::now() + drip_->every;
                    while (!stop_ && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            } else if (!answer_.empty()) {
                (void)::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            }
            if (hold_) {
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::close(fd);
        }
    }

    // Sec-WebSocket-Accept for the request's Sec-WebSocket-Key.
    static std::string accept_key(const std::string& request) {
        const std::string name = "Sec-WebSocket-Key: ";
        auto at = request.find(name);
        if (at == std::string::npos) return "";
        at += name.size();
        const std::string key =
            request.substr(at, request.find("\r\n", at) - at) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
        unsigned char out[64] = {};
        const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
        return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    }

    std::string answer_;
    bool hold_;
    std::optional<Drip> drip_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace quillon::dxtrade::testing
