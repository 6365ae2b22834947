// DxTradeMessage: one decoded push message, a closed set of variants in a fixed order, owning its data.
// into_broker_events turns it into the broker-neutral events that the state or the event channel takes.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "../types.h"  // the shared records (this folder has its own types.h)
#include "dxtrade/records.h"
#include "event.h"
#include "internal/json_text.h"

namespace quillon::dxtrade {

struct DxTradeMessage {
    struct Accounts {
        std::vector<DxTradeAccount> available;
        std::optional<DxTradeAccount> current;
        friend bool operator==(const Accounts&, const Accounts&) = default;
    };
    struct AccountSwitched {
        std::string account_id;  // empty when the body named none
        friend bool operator==(const AccountSwitched&, const AccountSwitched&) = default;
    };
    struct AccountMetrics {
        quillon::AccountMetrics metrics;
        std::string account_id;
        friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
    };
    struct Orders {
        std::string account_id;
        std::vector<Order> orders;
        friend bool operator==(const Orders&, const Orders&) = default;
    };
    struct Positions {
        std::string account_id;
        std::vector<Position> positions;
        friend bool operator==(const Positions&, const Positions&) = default;
    };
    struct Instruments {
        std::vector<Instrument> instruments;
        friend bool operator==(const Instruments&, const Instruments&) = default;
    };
    struct Quotes {
        std::vector<PriceQuote> quotes;
        friend bool operator==(const Quotes&, const Quotes&) = default;
    };
    struct Trades {
        std::vector<PriceQuote> trades;
        friend bool operator==(const Trades&, const Trades&) = default;
    };
    struct Summaries {
        std::vector<PriceQuote> summaries;  // always empty
        friend bool operator==(const Summaries&, const Summaries&) = default;
    };
    struct ShortLocateDestinations {
        std::vector<std::string> destinations;
        friend bool operator==(const ShortLocateDestinations&, const ShortLocateDestinations&) = default;
    };
    struct ShortLocateUpdate {
        ShortLocateRequest request;
        friend bool operator==(const ShortLocateUpdate&, const ShortLocateUpdate&) = default;
    };
    // An unknown type, or a body that could not be decoded: the envelope's type and body as received.
    struct Unhandled {
        std::string msg_type;
        Json body;
        friend bool operator==(const Unhandled&, const Unhandled&) = default;
    };

    // The per-position figures of "POSITION_METRICS", by position code.
    struct PositionMetrics {
        std::string account_id;
        std::vector<PositionFigures> figures;
        friend bool operator==(const PositionMetrics&, const PositionMetrics&) = default;
    };
    // What the trade log of a "MESSAGE" says of orders (a rejection's reason).
    struct OrderNotes {
        std::string account_id;
        std::vector<OrderNote> notes;
        friend bool operator==(const OrderNotes&, const OrderNotes&) = default;
    };

    using Payload =
        std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions, Instruments, Quotes, Trades,
                     Summaries, ShortLocateDestinations, ShortLocateUpdate, Unhandled, PositionMetrics, OrderNotes>;

    template <class T>
    requires std::is_constructible_v<Payload, T&&> &&
        (!std::is_same_v<std::decay_t<T>, DxTradeMessage>)DxTradeMessage(T&& value)
        : payload(std::forward<T>(value)) {}

    std::size_t index() const { return payload.index(); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(payload);
    }
    template <class T>
    const T& as() const {
        return std::get<T>(payload);
    }

    // The events this message stands for, in order (none for Unhandled, which is reported as a "[ws]"
    // debug line, nor for an empty price list). PositionMetrics and OrderNotes change records the
    // push channel sent before: SnapshotArrivals::events_of makes their events. Never fails.
    std::vector<BrokerEvent> into_broker_events() &&;

    friend bool operator==(const DxTradeMessage&, const DxTradeMessage&) = default;

    Payload payload;
};

}  // namespace quillon::dxtrade
