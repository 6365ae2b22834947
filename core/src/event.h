// BrokerEvent: one change reported by a broker, moved from an adapter thread to the consumer.
// Variants in a fixed order, new ones added at the end; index() is the variant's number.
// A list event (Orders, Positions) is the account's whole list; an update event (OrderUpdates,
// PositionUpdates, Fills) carries only the records that changed, merged by their ids.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "types.h"

namespace quillon {

struct BrokerEvent {
    struct Accounts {
        std::vector<Account> accounts;
        std::optional<Account> current;
    };
    struct AccountSwitched {
        std::string account_id;
    };
    struct AccountMetrics {
        std::string account_id;
        // Qualified because the enclosing struct has the same name and hides the library's record
        // here.
        quillon::AccountMetrics metrics;
    };
    struct Orders {
        std::string account_id;
        std::vector<Order> orders;
    };
    struct Positions {
        std::string account_id;
        std::vector<Position> positions;
    };
    struct Instruments {
        std::vector<Instrument> instruments;
    };
    struct PriceUpdate {
        PriceQuote quote;
    };
    struct ShortLocateDestinations {
        std::vector<std::string> destinations;
    };
    struct ShortLocateUpdate {
        ShortLocateRequest request;
    };
    struct Tick {};
    // Orders that changed, by orderId; an order whose finalStatus is true leaves the working list
    // for the finished ones.
    struct OrderUpdates {
        std::string account_id;
        std::vector<Order> orders;
    };
    // Positions that changed, by uid (else positionKey); a quantity of 0 closes (removes) one.
    struct PositionUpdates {
        std::string account_id;
        std::vector<Position> positions;
    };
    // New executions, or more of ones already reported (the commission), by execution_id.
    struct Fills {
        std::string account_id;
        std::vector<Fill> fills;
    };
    struct Connection {
        ConnectionNotice notice;
    };

    using Payload = std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions, Instruments, PriceUpdate,
                                 ShortLocateDestinations, ShortLocateUpdate, Tick, OrderUpdates, PositionUpdates, Fills,
                                 Connection>;

    // Leaves BrokerEvent itself out so that this template cannot capture copies and moves.
    template <class T>
    requires std::is_constructible_v<Payload, T&&> &&
        (!std::is_same_v<std::decay_t<T>, BrokerEvent>)BrokerEvent(T&& value)
        : payload(std::forward<T>(value)) {}

    std::size_t index() const { return payload.index(); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(payload);
    }
    // Throws std::bad_variant_access when another variant is held.
    template <class T>
    const T& as() const {
        return std::get<T>(payload);
    }

    Payload payload;
};

// The orders an event carries, whole list or update; null for other events.
inline const std::vector<Order>* orders_in(const BrokerEvent& event) {
    if (const auto* list = std::get_if<BrokerEvent::Orders>(&event.payload)) return &list->orders;
    if (const auto* update = std::get_if<BrokerEvent::OrderUpdates>(&event.payload)) return &update->orders;
    return nullptr;
}

}  // namespace quillon
