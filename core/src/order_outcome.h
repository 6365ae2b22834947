// What came of an order, a cancel or a close that was sent: placed (or cancelled), refused, or not
// confirmed, decided by each adapter from what its broker said and nothing else. A plain value;
// an Error instead of an outcome means nothing was sent.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct OrderOutcome {
    enum class Kind {
        Placed,        // the broker took the order (a working or filled status), or the close's order
        Cancelled,     // the broker confirmed the cancellation
        Refused,       // the broker refused it: nothing is working
        NotConfirmed,  // sent, and nothing the broker said within the bound settles it
    };
    Kind kind = Kind::NotConfirmed;
    // The broker's id of the order placed, cancelled or closing the position; none when unknown.
    std::optional<std::string> order_id;
    // The order's last status in the broker's words ("PreSubmitted", "WORKING"); empty when none came.
    std::string status;
    // Refused: the broker's reason. NotConfirmed: the last thing the broker said (empty: nothing).
    std::string broker_text;
    // Notices the broker gave about the order that did not refuse it ("TWS notice 10349: ...").
    std::vector<std::string> warnings;
    // What was sent, in one line ("placeOrder 1003: BUY 10 AAPL (265598) LMT 185.5 DAY",
    // "POST /api/orders/single"); for the not-confirmed text.
    std::string sent;
};

// "placed", "cancelled", "refused", "not_confirmed": the word documents use.
const char* outcome_word(OrderOutcome::Kind kind);

}  // namespace quillon
