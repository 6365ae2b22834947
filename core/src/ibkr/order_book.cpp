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
        const std::int32_t id = open->order_id;
        if (!open_.contains(id)) first_seen_.push_back(id);
        open_.insert_or_assign(id, std::move(*open));
        return true;
    }
    if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
        const std::int32_t id = status->order_id;
        statuses_.insert_or_assign(id, std::move(*status));
        return open_.contains(id);
    }
    return false;
}

std::vector<Order> OrderBook::open_orders() const {
    std::vector<Order> orders;
    for (const std::int32_t id : first_seen_) {
        const auto status = statuses_.find(id);
        Order order = order_from_ibkr(open_.at(id), status == statuses_.end() ? nullptr : &status->second);
        if (!is_finished(order)) orders.push_back(std::move(order));
    }
    return orders;
}

}  // namespace quillon::ibkr::detail
