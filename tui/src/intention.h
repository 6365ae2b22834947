// What a key of the terminal front end asks for: one of the kinds below, each with only its own
// fields. The view model returns one (or nothing, an empty optional) and the executor
// (intent_executor.h) or the screen's loop carries it out. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "order_ticket.h"

namespace quillon::tui {

struct Intention {
    struct Quit {};
    // A new connection to the account in use (the loop's own).
    struct Reconnect {};
    // An order, a cancel or a close for the broker: the ticket's one call.
    struct SendTicket {
        front::OrderTicket ticket;
    };
    struct Search {
        std::string text;
    };
    // The loop connects again, to this account (not a call on the open connection).
    struct SwitchAccount {
        std::string account;
    };
    // The quantity step a half close needs; the key is retried once it is known.
    struct LookupInstrument {
        std::string symbol;
    };
    // The watchlist gained symbols: the whole list.
    struct Subscribe {
        std::vector<std::string> symbols;
    };

    using Payload = std::variant<Quit, Reconnect, SendTicket, Search, SwitchAccount, LookupInstrument, Subscribe>;

    template <class T>
    requires std::is_constructible_v<Payload, T&&> &&(!std::is_same_v<std::decay_t<T>, Intention>)Intention(T&& value)
        : payload(std::forward<T>(value)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(payload);
    }
    template <class T>
    const T& as() const {
        return std::get<T>(payload);
    }

    // The kinds that reach the broker as an order action: each passes the view model's guard.
    bool sends_order() const { return is<SendTicket>(); }
    // "BUY 1 AAPL LIMIT 185.50", "cancel order 11 (MSFT)", "close AAPL (AAPL-POS)" (a ticket's summary):
    // shown in the status line while the call waits, in the log line with its answer and in the live question.
    std::string describe() const;

    Payload payload;
};

}  // namespace quillon::tui
