// What a broker connection can do, as its adapter states it (BrokerHandle::capabilities). Front
// ends decide every broker difference by these, never by the broker's name. A plain value.
#pragma once

#include <string>
#include <vector>

namespace quillon {

struct BrokerCapabilities {
    // How an open position is closed: by the broker's own close operation (close_position, which
    // needs the position's code), or by an opposite market order for the whole size (place_order).
    enum class PositionClose { ByCloseOperation, ByOppositeOrder };

    // Prices arrive as events for the symbols given to subscribe_quotes.
    bool quotes = false;
    PositionClose position_close = PositionClose::ByOppositeOrder;
    // The answer to place_order or close_position comes when the broker takes the request; whether
    // it filled, works or was rejected follows on the event stream as the order's status.
    bool order_outcome_on_stream = false;
    // Short locates can be requested, accepted and declined.
    bool short_locates = false;
    // The order types place_order takes and the times in force it sends, in the library's words.
    std::vector<std::string> order_types;
    std::vector<std::string> times_in_force;
};

}  // namespace quillon
