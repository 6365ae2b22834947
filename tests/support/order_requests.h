// Short builders of the library's order requests for the adapter tests: an order in the words of
// the command line, an order record known by its id, a position to close.
#pragma once

#include <optional>
#include <string>

#include "order_request.h"
#include "types.h"

namespace quillon {

inline OrderRequest order_request(std::string symbol, std::string side, double quantity, std::string type,
                                  std::optional<double> limit = std::nullopt,
                                  std::optional<std::string> time_in_force = std::nullopt) {
    OrderRequest r;
    r.symbol = std::move(symbol);
    r.side = std::move(side);
    r.quantity = quantity;
    r.order_type = std::move(type);
    r.limit_price = limit;
    if (time_in_force && !time_in_force->empty()) r.time_in_force = std::move(time_in_force);
    return r;
}

// An order record as the adapter reported it: its id (also its chain id) in `account`.
inline Order order_with_id(std::string id, std::optional<std::string> account = std::nullopt) {
    Order o;
    o.orderId = id;
    o.orderChainId = std::move(id);
    o.account = std::move(account);
    return o;
}

// `quantity` of a position of `size` in `symbol`, known by `code` (and `instrument_id`).
inline PositionCloseRequest position_close(std::string code, std::string symbol, double size, double quantity,
                                           std::optional<std::string> instrument_id = std::nullopt) {
    PositionCloseRequest c;
    c.position.symbol = std::move(symbol);
    c.position.quantity = size;
    c.position.positionKey = PositionKey{std::move(instrument_id), std::move(code)};
    c.quantity = quantity;
    return c;
}

}  // namespace quillon
