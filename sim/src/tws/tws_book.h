// The live book of a simulated TWS: the scenario's orders, positions, account values and P&L, changed
// by placing, cancelling and filling orders, and the lookups the requests answer from. Plain code with
// no sockets and no lock: the server guards it, sessions turn its answers into messages.
#pragma once

#include <chrono>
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
        Accepted,         // a new order, or a modification of a working order of the same client
        Rejected,         // the scenario refuses it (reject_orders, reject_symbols); `reason` says why
        Duplicate,        // the id belongs to a finished order or to another client's order
        UnknownContract,  // a contract id the book does not know (TWS: error 200)
        OffGrid,          // a limit price off the contract's minimum tick (TWS: error 110)
    };
    Outcome outcome = Outcome::Accepted;
    std::string reason;
    TwsOrder order;                  // as the book keeps it, its contract resolved
    std::optional<double> fill_at;   // a new market order the scenario fills at once, at this price
    std::vector<TwsNotice> notices;  // sent about a new order before its openOrder and orderStatus
    bool silent = false;             // nothing goes out about the new order after its notices
};

// What became of a cancelOrder.
struct TwsCancellation {
    // Cancelled, PendingCancel and Unanswered follow the scenario's cancel_answer.
    enum class Outcome { Cancelled, PendingCancel, Unanswered, NotFound, NotCancellable };
    Outcome outcome = Outcome::NotFound;
    TwsOrder order;  // after the cancel (NotCancellable, Unanswered: as it was); empty for NotFound
};

// One execution and what it moved.
struct TwsFill {
    TwsOrder order;  // after the fill
    std::string exec_id;
    std::string time;  // as execDetails carries it: "yyyyMMdd HH:mm:ss UTC"
    double quantity = 0;
    double price = 0;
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
    // A contract id must be known (a contract detail, position or order has it), and a limit price
    // must lie on the minimum tick of the contract's details.
    TwsPlacement place(TwsOrder order);
    // Cancels the order `order_id` of `client_id`: TWS only lets the client that placed an order (client 0
    // for orders entered in TWS) cancel it, so another client's order is NotFound, as is order id 0.
    TwsCancellation cancel(int64_t order_id, int client_id);
    // Whether the session of `client_id` hears about `order`: its owner, and the master client.
    bool reaches(const TwsOrder& order, int client_id) const;
    // Fills `quantity` at `price`: the order's filled and remaining quantities and status, the account's
    // position and average cost, AvailableFunds and TotalCashValue by the traded value, and realized and
    // daily P&L by what a closing fill gains or loses. None for an unknown order.
    std::optional<TwsFill> fill(int64_t order_id, double quantity, double price);
    // Makes the scheduled fills (TwsOrder::fills) due `elapsed` after the start, in order.
    std::vector<TwsFill> due_fills(std::chrono::milliseconds elapsed);
    // When the next scheduled fill is due (after the start); none when no order has one left.
    std::optional<std::chrono::milliseconds> next_fill_due() const;
    // Today's executions, oldest first: what reqExecutions answers.
    const std::vector<TwsFill>& executions() const { return executions_; }

    // The book's positions, or a made-up one of the first managed account when it has none.
    std::vector<TwsPosition> positions_or_sample() const;
    // Summary rows of these tags; a "$LEDGER..." tag asks for every row.
    std::vector<TwsSummaryRow> summary_rows(const std::vector<std::string>& tags) const;
    // Up to 16 symbols starting with `pattern` or whose description contains it (case-blind).
    std::vector<TwsSymbolSample> matching_symbols(std::string_view pattern) const;
    // The lookup a reqContractDetails asks for, as TWS matches it.
    struct ContractQuery {
        int64_t con_id = 0;  // set: it alone decides
        std::string symbol;  // the rest: empty matches anything; the symbol case-blind
        std::string sec_type;
        std::string exchange;  // matches the contract's exchange or one of its valid exchanges
        std::string currency;
    };
    // The details that match, each with its contract's exchange set to the one asked for.
    std::vector<TwsContractDetails> contract_details(const ContractQuery& query) const;

private:
    // The contract details of a contract an order names: by id, else the first by symbol, type and currency.
    const TwsContractDetails* details_of(const TwsContract& c) const;
    bool knows_con_id(int64_t con_id) const;

    void move_account_figures(const std::string& account, double traded_value, double realized);
    TwsFill fill_order(TwsOrder& order, double quantity, double price);

    TwsScenario scenario_;
    int64_t next_order_id_ = 1;
    int64_t next_perm_id_ = 1234567890;
    int64_t next_exec_ = 1;
    std::vector<TwsFill> executions_;
};

}  // namespace quillon::sim::tws
