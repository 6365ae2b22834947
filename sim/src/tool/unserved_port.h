// A port that is bound (so nobody else takes it) but never served: without listening, connections
// are refused; listening, the kernel accepts them and nobody ever answers (a hung server).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillon::sim::tool {

class UnservedPort {
public:
    UnservedPort() = default;
    ~UnservedPort();
    UnservedPort(const UnservedPort&) = delete;
    UnservedPort& operator=(const UnservedPort&) = delete;

    // Binds 127.0.0.1:port (0 = a free port), listening or not; the failure text, or none.
    std::optional<std::string> bind(uint16_t port, bool listen);
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace quillon::sim::tool
