// How connect opens the TWS connection: the client ids it remembers, the split of the configured
// address and the advice added to a failed connection's message. Defined beside connect
// (ibkr.cpp); internal to the adapter and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::ibkr {

namespace detail {
// connect remembers, per address and configured client id, the id it last connected with (the
// configured one, or the next when TWS said that one is in use) and connects with it again; this
// forgets them all, as at program start.
void forget_client_ids();
// The advice appended to a failed connection's message, chosen from the client's error text.
std::string connection_hint(std::string_view error_text);
// "host:port" (IPv6 hosts in brackets) split for the client; none when it has no valid port.
std::optional<std::pair<std::string, std::uint16_t>> split_address(std::string_view address);
}  // namespace detail

}  // namespace quillon::ibkr
