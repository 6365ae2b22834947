/*
 * Looks words up in a broker's capability tables by linear scan; matching is exact and
 * case-sensitive, and the first matching row wins.
 */
#include "capabilities.h"

namespace quillon {

std::optional<std::string> default_time_in_force(const BrokerCapabilities& caps, std::string_view order_type) {
    for (const auto& row : caps.default_time_in_force)
        if (row.order_type == order_type) return row.time_in_force;
    return std::nullopt;
}

BrokerCapabilities::OrderPhase order_phase(const BrokerCapabilities& caps, std::string_view status) {
    for (const auto& row : caps.order_statuses)
        if (row.status == status) return row.phase;
    // is_open_phase counts Working as open, so unlisted statuses stay cancellable.
    return BrokerCapabilities::OrderPhase::Working;
}

}  // namespace quillon
