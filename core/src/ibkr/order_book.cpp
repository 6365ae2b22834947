/*
 * Joins two kinds of TWS record, which may arrive in either order, into one Order per key. apply
 * files each record under its key, and order combines the pair on demand for both list methods.
 * Nothing is erased.
 */
#include "ibkr/order_book.h"

#include <utility>
#include <variant>

#include "ibkr/types.h"

namespace quillon::ibkr::detail {

std::optional<OrderKey> OrderBook::apply(tws::OrderUpdate update) {
    if (auto* open = std::get_if<tws::OpenOrder>(&update)) {
        const OrderKey key = OrderKey::of(*open);
        // Must run before the insert below, which makes the key known; a repeated record keeps its
        // first place.
        if (!open_.contains(key)) first_seen_.push_back(key);
        open_.insert_or_assign(key, std::move(*open));
        return key;
    }
    if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
        const OrderKey key = OrderKey::of(*status);
        statuses_.insert_or_assign(key, std::move(*status));
        if (open_.contains(key)) return key;
    }
    return std::nullopt;
}

std::optional<Order> OrderBook::order(const OrderKey& key) const {
    const auto open = open_.find(key);
    if (open == open_.end()) return std::nullopt;
    const auto status = statuses_.find(key);
    return order_from_ibkr(open->second, status == statuses_.end() ? nullptr : &status->second);
}

std::vector<Order> OrderBook::orders() const {
    std::vector<Order> out;
    // The dereference holds because apply adds a key here only along with its record in open_.
    for (const OrderKey& key : first_seen_) out.push_back(*order(key));
    return out;
}

std::vector<Order> OrderBook::open_orders() const {
    std::vector<Order> out;
    // Finished orders leave the list, as they are missing from TWS's answer to reqAllOpenOrders.
    for (Order& o : orders())
        if (!o.finalStatus.value_or(false)) out.push_back(std::move(o));
    return out;
}

}  // namespace quillon::ibkr::detail
