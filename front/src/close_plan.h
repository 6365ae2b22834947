// Which open position a close acts on, worked out in one place for every front end: the one open
// position in a symbol, or a refusal (no such position, several in the symbol, or no code to close
// it by on a broker that closes by code). Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "capabilities.h"
#include "order_ticket.h"
#include "types.h"

namespace quillon::front {

// Why nothing can be closed; each front end words it in its own place.
struct CloseRefusal {
    enum class Reason { NoPosition, SeveralPositions, NoPositionCode };
    Reason reason = Reason::NoPosition;
    std::size_t positions = 0;  // SeveralPositions: how many are open in the symbol
};

// The one open (non-zero) position whose symbol is `symbol`, or why there is none to act on.
std::variant<const Position*, CloseRefusal> position_to_close(const std::vector<Position>& positions,
                                                              std::string_view symbol);

// The request that closes `quantity` (none: all) of the position in `symbol` on a broker with `caps`.
using ClosePlan = std::variant<ClosePosition, CloseRefusal>;
ClosePlan close_plan(const BrokerCapabilities& caps, const std::vector<Position>& positions, std::string_view symbol,
                     std::optional<double> quantity = std::nullopt);

}  // namespace quillon::front
