/*
 * Takes one figure from whichever field of a record holds it; order_side builds on order_quantity,
 * which builds on first_leg.
 */
#include "record_figures.h"

#include <cmath>

namespace quillon {

std::optional<std::string> position_symbol(const Position& position) {
    if (!position.symbol && position.positionKey) return position.positionKey->positionCode;
    return position.symbol;
}

std::optional<std::string> order_instrument(const Order& order) {
    if (order.instrument) return order.instrument;
    if (const OrderLeg* leg = first_leg(order); leg && leg->instrument) return leg->instrument;
    return std::nullopt;
}

const OrderLeg* first_leg(const Order& order) {
    return order.legs && !order.legs->empty() ? &order.legs->front() : nullptr;
}

std::optional<double> order_quantity(const Order& order) {
    const OrderLeg* leg = first_leg(order);
    // A leg decides even when its own quantity is empty: the result is then empty, not the order's
    // quantity.
    return leg ? leg->quantity : order.quantity;
}

std::optional<double> order_price(const Order& order) {
    const OrderLeg* leg = first_leg(order);
    return leg ? leg->price : order.limitPrice;
}

std::optional<std::string> order_side(const Order& order) {
    if (order.side) return order.side;
    const std::optional<double> quantity = order_quantity(order);
    // NaN is not less than zero, so without this test it would come out as BUY. A size of -5 gives
    // SELL.
    if (!quantity || *quantity == 0 || std::isnan(*quantity)) return std::nullopt;
    return *quantity < 0 ? "SELL" : "BUY";
}

}  // namespace quillon
