/*
 * Folds the stream of TWS order records into a list of open orders. apply keeps the newest record
 * of each key, and open_orders joins records and statuses afresh on every call. A finished order
 * is filtered out on reading and not erased, so its key keeps its place.
 */
#include "ibkr/order_book.h"

#include <utility>
#include <variant>

#include "ibkr/types.h"

namespace quillon::ibkr::detail {

namespace {

// Finished orders leave the list, as they are missing from TWS's answer to reqAllOpenOrders.
bool is_finished(const Order& order) {
    return order.status == "FILLED" || order.status == "CANCELLED" || order.status == "REJECTED";
}

}  // namespace

bool OrderBook::apply(tws::OrderUpdate update) {
    if (auto* open = std::get_if<tws::OpenOrder>(&update)) {
        const OrderKey key = OrderKey::of(*open);
        if (!open_.contains(key)) first_seen_.push_back(key);
        open_.insert_or_assign(key, std::move(*open));
        return true;
    }
    if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
        const OrderKey key = OrderKey::of(*status);
        statuses_.insert_or_assign(key, std::move(*status));
        // A status that comes first is stored all the same, and is combined with the open order
        // record once that arrives.
        return open_.contains(key);
    }
    return false;
}

std::vector<Order> OrderBook::open_orders() const {
    std::vector<Order> orders;
    for (const OrderKey& key : first_seen_) {
        const auto status = statuses_.find(key);
        Order order = order_from_ibkr(open_.at(key), status == statuses_.end() ? nullptr : &status->second);
        if (!is_finished(order)) orders.push_back(std::move(order));
    }
    return orders;
}

}  // namespace quillon::ibkr::detail
