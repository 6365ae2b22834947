// The figures of a record that the two brokers fill in different fields, derived in one place so
// every front end shows the same: a position's symbol, an order's first leg, size, price and side.
// Pure functions over the records.
#pragma once

#include <optional>
#include <string>

#include "types.h"

namespace quillon {

// A position's symbol: its own, else its key's position code.
std::optional<std::string> position_symbol(const Position& position);
// An order's instrument: its own, else its first leg's.
std::optional<std::string> order_instrument(const Order& order);
// An order's first leg, where the broker gives legs (DXtrade); null for orders without (TWS).
const OrderLeg* first_leg(const Order& order);
// An order's size and price: the first leg's where there is one, else the order's own quantity
// and limit price.
std::optional<double> order_quantity(const Order& order);
std::optional<double> order_price(const Order& order);
// An order's side: its own, else from the sign of its size (the web terminal signs a sell's size
// negative); none when neither tells.
std::optional<std::string> order_side(const Order& order);

}  // namespace quillon
