// How connect opens the TWS connection: the process-wide client id offset, the split of the
// configured address and the advice added to a failed connection's message. Defined beside connect
// (ibkr.cpp); internal to the adapter and its tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::ibkr {

// Added to the configured client id by every connect of the process (fetch-and-add, before any
// network activity, also when the connect then fails), so that sessions get distinct client ids.
extern std::atomic<std::uint32_t> client_id_offset;

namespace detail {
// The advice appended to a failed connection's message, chosen from the client's error text.
std::string connection_hint(std::string_view error_text);
// "host:port" (IPv6 hosts in brackets) split for the client; none when it has no valid port.
std::optional<std::pair<std::string, std::uint16_t>> split_address(std::string_view address);
}  // namespace detail

}  // namespace quillon::ibkr
