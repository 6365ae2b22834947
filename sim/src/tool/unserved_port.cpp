/*
 * Holds a loopback TCP port for as long as the object lives, by keeping a bound socket that is
 * never accepted from and closing it in the destructor.
 */
#include "tool/unserved_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::sim::tool {

UnservedPort::~UnservedPort() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> UnservedPort::bind(uint16_t port, bool listen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return "socket failed";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return "cannot bind port " + std::to_string(port);
    if (listen && ::listen(fd_, 64) != 0) return "cannot listen on port " + std::to_string(port);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // getsockname has rewritten addr, so after a request for port 0 this stores the port the
    // kernel picked.
    port_ = ntohs(addr.sin_port);
    return std::nullopt;
}

}  // namespace quillon::sim::tool
