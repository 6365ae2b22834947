// The orders a TWS connection has reported, as the order stream thread keeps them: the latest
// open order record and order status of each order, so that every Orders event can carry the
// whole list of open orders. A plain value; the thread that owns it is its only user.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ibkr/tws/records.h"
#include "types.h"

namespace quillon::ibkr::detail {

// Which order a TWS record is about: TWS's permanent id when the record carries one (not 0), else
// the order id. Orders entered by hand in TWS all have order id 0 and every API client counts
// its own order ids, so only the permanent id keeps such orders apart.
struct OrderKey {
    std::int64_t perm_id = 0;
    std::int32_t order_id = 0;  // only when perm_id is 0

    static OrderKey of(std::int64_t perm_id, std::int32_t order_id) {
        return perm_id != 0 ? OrderKey{perm_id, 0} : OrderKey{0, order_id};
    }
    static OrderKey of(const tws::OpenOrder& open) { return of(open.order.perm_id, open.order_id); }
    static OrderKey of(const tws::OrderStatus& status) { return of(status.perm_id, status.order_id); }
    friend auto operator<=>(const OrderKey&, const OrderKey&) = default;
};

class OrderBook {
public:
    // Stores an open order record or an order status, replacing the older one of the same order
    // (same OrderKey), whatever order they come in. The key of the order whose record may have
    // changed: an open order record, or a status of an order whose open order record is known;
    // none for anything else.
    std::optional<OrderKey> apply(tws::OrderUpdate update);

    // The order of a key with a known open order record, combined with its latest status.
    std::optional<Order> order(const OrderKey& key) const;
    // Every order with a known open order record, finished ones included (finalStatus), in the
    // order the orders were first reported.
    std::vector<Order> orders() const;
    // The same without the finished ones (filled, cancelled or rejected).
    std::vector<Order> open_orders() const;
    // The orders with a known open order record, in the order they were first reported.
    const std::vector<OrderKey>& keys() const { return first_seen_; }
    // Whether the order's open order record is known.
    bool knows(const OrderKey& key) const { return open_.contains(key); }

private:
    std::vector<OrderKey> first_seen_;
    std::map<OrderKey, tws::OpenOrder> open_;
    std::map<OrderKey, tws::OrderStatus> statuses_;
};

}  // namespace quillon::ibkr::detail
