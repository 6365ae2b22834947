// BrokerEvent: one change reported by a broker, moved from an adapter thread to the consumer.
// Ten variants in a fixed order; index() is the variant's number (the probe prints it).
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "types.h"

namespace quillon {

// A tagged union: an adapter builds one variant, the constructor wraps it in payload, and a
// consumer asks is<T>() before reading as<T>(). The order in Payload sets index(), so Accounts is
// 0 and Tick is 9, and an insertion renumbers what follows.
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
    // Carries no data; the DXtrade stream sends it after a timed-out read, which also shows a
    // quiet stream whether its receiver is gone.
    struct Tick {};

    using Payload = std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions, Instruments, PriceUpdate,
                                 ShortLocateDestinations, ShortLocateUpdate, Tick>;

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

}  // namespace quillon
