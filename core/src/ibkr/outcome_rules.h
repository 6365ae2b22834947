// The one place the TWS adapter decides what came of an order or a cancel it sent, from what TWS
// said about it: the statuses and notice codes that place, refuse or cancel, and what stays not
// confirmed. Plain values fed one message at a time by the thread that waits for the answer;
// pure, so a sequence of messages always gives the same outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ibkr/tws/records.h"
#include "order_outcome.h"

namespace quillon::ibkr::detail {

// The status words that mean TWS has taken a new order and it works (or traded).
bool is_working_status(const std::string& status);

// What TWS said about one order just placed (order id and the client id that placed it).
// Placed: a working status, or a status with something filled. Refused: a refusing notice
// (tws::is_order_refusal) or a final status (Inactive, Cancelled, ApiCancelled) with nothing
// filled. Every other notice about the order is kept as a warning ("TWS notice 10349: ...") and
// settles nothing; nothing that settles it leaves it NotConfirmed.
class PlacementRules {
public:
    PlacementRules(std::int32_t order_id, std::int32_t client_id) : order_id_(order_id), client_id_(client_id) {}

    // Takes one message of the order stream (those about other orders are ignored); true once the
    // outcome is settled and later messages change nothing.
    bool take(const tws::OrderUpdate& update);
    bool settled() const { return kind_ != OrderOutcome::Kind::NotConfirmed; }
    // Sets kind, status, broker_text (the refusal, or the last thing TWS said while not confirmed)
    // and warnings of `outcome`.
    void decide(OrderOutcome& outcome) const;

private:
    bool take_status(const std::string& status, double filled);

    std::int32_t order_id_;
    std::int32_t client_id_;
    OrderOutcome::Kind kind_ = OrderOutcome::Kind::NotConfirmed;
    std::string status_;
    std::string said_;  // the last thing TWS said about the order
    std::vector<std::string> warnings_;
};

// What TWS said about the cancel of one order. Cancelled: a Cancelled or ApiCancelled status, or
// notice 202. Refused: 10147, 10148, 135, 161. A PendingCancel status, another status or notice,
// or nothing leaves it NotConfirmed with the last status and the last thing TWS said.
class CancelRules {
public:
    explicit CancelRules(std::int32_t order_id) : order_id_(order_id) {}

    bool take(const tws::OrderUpdate& update);
    bool settled() const { return kind_ != OrderOutcome::Kind::NotConfirmed; }
    void decide(OrderOutcome& outcome) const;

private:
    std::int32_t order_id_;
    OrderOutcome::Kind kind_ = OrderOutcome::Kind::NotConfirmed;
    std::string status_;
    std::string said_;
    std::vector<std::string> warnings_;
};

}  // namespace quillon::ibkr::detail
