// AppState: the normalized picture of one broker connection, changed only by apply().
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

struct AppState {
    std::vector<Account> accounts;
    std::optional<Account> current_account;
    std::optional<AccountMetrics> metrics;  // figures of the current account
    std::vector<Position> positions;        // of the current account
    std::vector<Order> orders;              // of the current account
    std::vector<Instrument> instruments;    // at most one entry per symbol value
    std::unordered_map<std::string, PriceQuote> quotes;
    std::unordered_map<std::string, AccountMetrics> metrics_cache;
    // Lists that arrived while no current account was known, by account id.
    std::unordered_map<std::string, std::vector<Position>> pending_positions;
    std::unordered_map<std::string, std::vector<Order>> pending_orders;
    std::vector<std::string> short_locate_destinations;
    std::vector<ShortLocateRequest> short_locates;  // at most one per id
    std::string status = "Disconnected";
    bool connected = false;

    // Folds one event in; never fails. Writes "[state]" lines while debug lines are on (QUILLON_DEBUG).
    void apply(BrokerEvent event);

    std::optional<std::string> current_account_id() const;
    // True for an empty id, when no account is current, or when id is the current account's.
    bool is_current_account(std::string_view account_id) const;
};

}  // namespace quillon
