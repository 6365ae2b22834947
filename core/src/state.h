// AppState: the normalized picture of one broker connection, changed only by apply(), which says
// what it changed (StateChange) so that a front end need not compare pictures to find out.
// No internal lock: one owner applies events in the order received.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "event.h"
#include "types.h"

namespace quillon {

// An order of the current account's list whose status changed, or that is new to the list.
struct OrderStatusChange {
    std::string order_id;
    std::optional<std::string> before;  // none: the order was not in the list
    std::string after;                  // empty when the broker gave no status
    friend bool operator==(const OrderStatusChange&, const OrderStatusChange&) = default;
};

// What apply() changed. A flag is set when an event replaced or merged into what it names, even
// with the same values; order statuses are compared value by value.
struct StateChange {
    bool accounts = false;          // the account list or the current account's record
    bool account_switched = false;  // another account is current (its figures and lists replace the old)
    bool metrics = false;           // the current account's figures
    bool positions = false;         // the current account's positions
    bool orders = false;            // the current account's orders
    bool instruments = false;
    bool quotes = false;
    bool short_locates = false;  // the destinations or a request
    bool fills = false;
    bool connection = false;  // a connection notice arrived
    // In the new list's order; only from an order list that replaced the current one, so an
    // account switch brings none of its own (the new account's orders are not "changed").
    std::vector<OrderStatusChange> order_statuses = {};
    // Executions new to the current account's fills, or with more said of them, by execution_id.
    std::vector<std::string> fill_ids = {};

    bool any() const;
    // Folds a later change in (several events between two looks): the flags add up, and an
    // order's status runs from its first `before` to its last `after`, left out when they match.
    StateChange& operator+=(const StateChange& later);
    friend bool operator==(const StateChange&, const StateChange&) = default;
};

struct AppState {
    std::vector<Account> accounts;
    std::optional<Account> current_account;
    std::optional<AccountMetrics> metrics;  // figures of the current account
    std::vector<Position> positions;        // of the current account
    std::vector<Order> orders;              // the current account's working orders
    // The current account's orders that ended (finalStatus) this session, by id, in the order they
    // ended: a filled order keeps its final status, filled size and average price.
    std::vector<Order> finished_orders;
    std::vector<Fill> fills;              // of the current account, at most one per execution_id
    std::vector<Instrument> instruments;  // at most one entry per symbol value
    std::unordered_map<std::string, PriceQuote> quotes;
    std::unordered_map<std::string, AccountMetrics> metrics_cache;
    // Lists that arrived while no current account was known, by account id.
    std::unordered_map<std::string, std::vector<Position>> pending_positions;
    std::unordered_map<std::string, std::vector<Order>> pending_orders;
    std::vector<std::string> short_locate_destinations;
    std::vector<ShortLocateRequest> short_locates;  // at most one per id
    std::optional<ConnectionNotice> connection;     // the latest notice about the link
    std::string status = "Disconnected";
    bool connected = false;

    // Folds one event in and says what it changed; never fails. Callers that keep no view of the
    // state may ignore the answer. Writes "[state]" lines while debug lines are on (QUILLON_DEBUG).
    StateChange apply(BrokerEvent event);

    std::optional<std::string> current_account_id() const;
    // True for an empty id, when no account is current, or when id is the current account's.
    bool is_current_account(std::string_view account_id) const;
};

// What a new picture of the same login (a new connection's) differs in from the last one, flag by
// flag; order statuses only when both have the same current account.
StateChange changes_between(const AppState& before, const AppState& after);

}  // namespace quillon
