#include "close_plan.h"

#include <cmath>
#include <string>

#include "record_figures.h"

namespace quillon::front {

std::variant<const Position*, CloseRefusal> position_to_close(const std::vector<Position>& positions,
                                                              std::string_view symbol) {
    const Position* found = nullptr;
    std::size_t count = 0;
    for (const Position& position : positions) {
        if (position_symbol(position) != symbol || position.quantity.value_or(0) == 0) continue;
        if (++count == 1) found = &position;
    }
    if (count == 0) return CloseRefusal{CloseRefusal::Reason::NoPosition, 0};
    if (count > 1) return CloseRefusal{CloseRefusal::Reason::SeveralPositions, count};
    return found;
}

PlaceOrder opposite_order(const Position& position, double quantity) {
    PlaceOrder order;
    order.symbol = position_symbol(position).value_or("");
    order.side = position.quantity.value_or(0) > 0 ? "SELL" : "BUY";
    order.quantity = quantity;
    order.order_type = "MARKET";
    order.time_in_force = "DAY";
    return order;
}

ClosePlan close_plan(const BrokerCapabilities& caps, const std::vector<Position>& positions, std::string_view symbol) {
    const auto found = position_to_close(positions, symbol);
    if (const auto* refusal = std::get_if<CloseRefusal>(&found)) return *refusal;
    const Position& position = *std::get<const Position*>(found);
    const double size = *position.quantity;
    if (caps.position_close == BrokerCapabilities::PositionClose::ByOppositeOrder)
        return opposite_order(position, std::fabs(size));
    if (!position.positionKey || !position.positionKey->positionCode)
        return CloseRefusal{CloseRefusal::Reason::NoPositionCode, 1};
    ClosePosition close;
    close.symbol = std::string(symbol);
    close.position_code = *position.positionKey->positionCode;
    close.quantity = std::fabs(size);
    close.side = size > 0 ? "SELL" : "BUY";
    return close;
}

}  // namespace quillon::front
