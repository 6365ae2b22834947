// The live book of a simulated TWS: the scenario's orders, positions, account values and P&L, changed
// by placing, cancelling and filling orders, and the lookups the requests answer from. Plain code with
// no sockets and no lock: the server guards it, sessions turn its answers into messages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tws/tws_scenario.h"

namespace quillon::sim::tws {

// What became of a placeOrder.
struct TwsPlacement {
    enum class Outcome {
        Accepted,   // a new order, or a modification of a working order of the same client
        Rejected,   // the scenario refuses it (reject_orders, reject_symbols); `reason` says why
        Duplicate,  // the id belongs to a finished order or to another client's order
    };
    Outcome outcome = Outcome::Accepted;
    std::string reason;
    TwsOrder order;                 // as the book keeps it, its contract resolved
    std::optional<double> fill_at;  // a new market order the scenario fills at once, at this price
};

// What became of a cancelOrder.
struct TwsCancellation {
    enum class Outcome { Cancelled, NotFound, NotCancellable };
    Outcome outcome = Outcome::NotFound;
    TwsOrder order;  // after the cancel (NotCancellable: as it was); empty for NotFound
};

// One execution and what it moved.
struct TwsFill {
    TwsOrder order;  // after the fill
    std::string exec_id;
    TwsPosition position;  // the account's position after the fill
    double realized = 0;   // gain or loss of the closing part of the fill
    double commission = 0;
};

// Order states in which an order still works (and can be cancelled or modified).
bool is_working_status(const std::string& status);

class TwsBook {
public:
    explicit TwsBook(TwsScenario scenario);

    const TwsScenario& scenario() const { return scenario_; }
    // Runs `edit` on the scenario; orders it leaves without a permanent id get one.
    void change(const std::function<void(TwsScenario&)>& edit);

    // The id nextValidId announces: past the scenario's and every order id seen.
    int64_t next_order_id() const { return next_order_id_; }
    std::optional<TwsOrder> order(int64_t order_id) const;
    // The orders still working, in book order (what reqAllOpenOrders lists).
    std::vector<TwsOrder> working_orders() const;

    // An order as a client sent it (its client_id set). The contract is resolved from what the book
    // knows of the symbol; a known working id of the same client modifies that order.
    TwsPlacement place(TwsOrder order);
    TwsCancellation cancel(int64_t order_id);
    // Fills `quantity` at `price`: the order's filled and remaining quantities and status, the account's
    // position and average cost, AvailableFunds and TotalCashValue by the traded value, and realized and
    // daily P&L by what a closing fill gains or loses. None for an unknown order.
    std::optional<TwsFill> fill(int64_t order_id, double quantity, double price);

    // The book's positions, or a made-up one of the first managed account when it has none.
    std::vector<TwsPosition> positions_or_sample() const;
    // Summary rows of these tags; a "$LEDGER..." tag asks for every row.
    std::vector<TwsSummaryRow> summary_rows(const std::vector<std::string>& tags) const;
    // Up to 16 symbols starting with `pattern` or whose description contains it (case-blind).
    std::vector<TwsSymbolSample> matching_symbols(std::string_view pattern) const;
    // Contract details by con_id, else by symbol (case-blind) and, when given, security type and currency.
    std::vector<TwsContractDetails> contract_details(int64_t con_id, std::string_view symbol, std::string_view sec_type,
                                                     std::string_view currency) const;

private:
    void move_account_figures(const std::string& account, double traded_value, double realized);

    TwsScenario scenario_;
    int64_t next_order_id_ = 1;
    int64_t next_perm_id_ = 1234567890;
    int64_t next_exec_ = 1;
};

}  // namespace quillon::sim::tws
