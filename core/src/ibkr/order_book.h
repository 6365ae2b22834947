// The orders a TWS connection has reported, as the order stream thread keeps them: the latest
// open order record and order status of each order, so that every Orders event can carry the
// whole list of open orders. A plain value; the thread that owns it is its only user.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ibkr/tws/records.h"
#include "types.h"

namespace quillon::ibkr::detail {

class OrderBook {
public:
    // Stores an open order record or an order status, replacing the older one of the same order.
    // True when the list of open orders may have changed: an open order record, or a status of
    // an order whose open order record is known. Anything else is ignored and gives false.
    bool apply(tws::OrderUpdate update);

    // Every order with a known open order record that has not finished (filled, cancelled or
    // rejected), combined with its latest status, in the order the orders were first reported.
    std::vector<Order> open_orders() const;

private:
    std::vector<std::int32_t> first_seen_;
    std::unordered_map<std::int32_t, tws::OpenOrder> open_;
    std::unordered_map<std::int32_t, tws::OrderStatus> statuses_;
};

}  // namespace quillon::ibkr::detail
