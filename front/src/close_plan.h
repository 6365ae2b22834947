// How an open position is closed on the connected broker, worked out in one place for every front
// end: an opposite market order for the whole size, the broker's own close operation, or a refusal
// (no such position, several in the symbol, or no code to close it by). Pure functions.
#pragma once

#include <cstddef>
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

// The opposite market order (DAY) for `quantity` of `position`: the side that reduces it.
PlaceOrder opposite_order(const Position& position, double quantity);

// The request that closes the whole position in `symbol` on a broker with `caps`.
using ClosePlan = std::variant<PlaceOrder, ClosePosition, CloseRefusal>;
ClosePlan close_plan(const BrokerCapabilities& caps, const std::vector<Position>& positions, std::string_view symbol);

}  // namespace quillon::front
