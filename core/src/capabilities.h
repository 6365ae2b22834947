// What a broker connection can do, as its adapter states it (BrokerHandle::capabilities). Front
// ends decide every broker difference by these, never by the broker's name. A plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
    // The time in force an order of a type gets when the caller names none.
    struct TimeInForceDefault {
        std::string order_type;
        std::string time_in_force;
    };
    std::vector<TimeInForceDefault> default_time_in_force;

    // What an order status word (as the adapter reports it in Order::status) means. A word the
    // table does not list is a working order.
    enum class OrderPhase {
        Unsettled,  // the broker has not decided yet
        Working,    // accepted and working
        Filled,     // done: traded in full
        Refused,    // done: rejected by the broker
        Ended,      // done otherwise: cancelled, expired
    };
    struct StatusMeaning {
        std::string status;
        OrderPhase phase;
    };
    std::vector<StatusMeaning> order_statuses;
};

// The default time in force for `order_type`; none when the table has no row for it.
std::optional<std::string> default_time_in_force(const BrokerCapabilities& caps, std::string_view order_type);

// What `status` means on this broker (Working for a word the table does not list).
BrokerCapabilities::OrderPhase order_phase(const BrokerCapabilities& caps, std::string_view status);

// Whether an order in this phase may still trade (a cancel of it makes sense).
constexpr bool is_open_phase(BrokerCapabilities::OrderPhase phase) {
    return phase == BrokerCapabilities::OrderPhase::Unsettled || phase == BrokerCapabilities::OrderPhase::Working;
}

}  // namespace quillon
