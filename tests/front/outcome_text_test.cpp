/*
 * Checks what the user is told after a ticket was sent, and how a later order update changes that
 * answer. The first test turns a ticket and its outcome into one line, where the ticket supplies
 * the wording and the outcome supplies the id, status and broker text. The second feeds order
 * updates to settle_outcome, which combines the earlier answer with the broker's table of status
 * phases.
 */
#include "outcome_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillon::front {
namespace {

// The sent text is the same for all outcomes, cancels included, and shows up in the lines for the
// NotConfirmed kind.
OrderOutcome outcome(OrderOutcome::Kind kind, std::optional<std::string> id, std::string status,
                     std::string text = {}) {
    OrderOutcome o;
    o.kind = kind;
    o.order_id = std::move(id);
    o.status = std::move(status);
    o.broker_text = std::move(text);
    o.sent = "placeOrder 1003: BUY 10 AAPL LMT";
    return o;
}

TEST(OutcomeText, OneLinePerOutcome) {
    using K = OrderOutcome::Kind;
    // Empty requests are enough here: the line takes from the ticket which kind of request it was,
    // as in "Order refused" against "Cancel refused".
    const OrderTicket buy{PlaceOrder{}, "DU1", false};
    const OrderTicket cancel{CancelOrder{Order{}, "42"}, "DU1", false};
    const OrderTicket close{ClosePosition{}, "DU1", false};
    const struct {
        const OrderTicket& ticket;
        OrderOutcome outcome;
        std::string line;
    } cases[] = {
        {buy, outcome(K::Placed, "1003", "Submitted"), "Order 1003 placed: Submitted"},
        {buy, outcome(K::Placed, std::nullopt, ""), "Order placed"},
        {cancel, outcome(K::Cancelled, "42", "Cancelled"), "Order 42 cancelled"},
        {buy, outcome(K::Refused, "1003", "Inactive", "TWS error 201: Order rejected"),
         "Order refused: TWS error 201: Order rejected"},
        {cancel, outcome(K::Refused, "42", "", "TWS error 10148: not cancellable"),
         "Cancel refused: TWS error 10148: not cancellable"},
        {close, outcome(K::Refused, "9", "REJECTED"), "Close refused: REJECTED"},
        {buy, outcome(K::NotConfirmed, "1003", ""),
         "Not confirmed: sent placeOrder 1003: BUY 10 AAPL LMT; the broker said nothing about it in time; check "
         "`quillon-cli orders` before sending again"},
        {cancel, outcome(K::NotConfirmed, "42", "PendingCancel"),
         "Not confirmed: sent placeOrder 1003: BUY 10 AAPL LMT; the broker's last word: PendingCancel; check "
         "`quillon-cli orders` before sending again"},
        // The broker's words reach the line escaped, on one line: no colour, title, clipboard or row of its own.
        {buy, outcome(K::Placed, "1\n2", "Sub\x1b[31mmitted"), "Order 1\\n2 placed: Sub\\x1b[31mmitted"},
        {buy, outcome(K::Refused, "1003", "", "TWS error 201: \x1b]52;c;cm0=\x07\nOrder 1004 placed: Filled"),
         "Order refused: TWS error 201: \\x1b]52;c;cm0=\\x07\\nOrder 1004 placed: Filled"},
        {buy,
         outcome(K::NotConfirmed, "1003", "",
                 "\xe2\x80\xae"
                 "DELLECNAC"),
         "Not confirmed: sent placeOrder 1003: BUY 10 AAPL LMT; the broker's last word: \\u202eDELLECNAC; check "
         "`quillon-cli orders` before sending again"},
    };
    // The broker's text wins over the status when both are set (the Inactive case shows the TWS
    // error), and the status fills in when the text is empty, as REJECTED does for the close.
    for (const auto& c : cases) EXPECT_EQ(outcome_line(c.ticket, c.outcome), c.line);
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the 2
    // of 2J would become part of the escape.
    EXPECT_EQ(warning_line("TWS notice 10349: \x9b"
                           "2J\r"),
              "Warning: TWS notice 10349: \\x9b2J\\r");
}

TEST(OutcomeText, TheStreamSettlesAPlacedOrderByThePhaseOfItsStatus) {
    using Phase = BrokerCapabilities::OrderPhase;
    BrokerCapabilities caps;
    caps.order_statuses = {{"ACCEPTED", Phase::Unsettled},
                           {"COMPLETED", Phase::Filled},
                           {"REJECTED", Phase::Refused},
                           {"CANCELED", Phase::Ended}};
    const OrderOutcome taken = outcome(OrderOutcome::Kind::Placed, "1001", "ACCEPTED");
    // The update carries no order id, so the 1001 in the last expectation comes from the earlier
    // outcome.
    auto order = [](std::string status, double filled = 0) {
        Order o;
        o.status = std::move(status);
        o.filledQuantity = filled;
        return o;
    };
    const struct {
        Order update;
        OrderOutcome::Kind kind;
        std::string status;
    } cases[] = {
        {order("ACCEPTED"), OrderOutcome::Kind::Placed, "ACCEPTED"},  // undecided: as answered
        {order("WORKING"), OrderOutcome::Kind::Placed, "WORKING"},    // unlisted words are working
        {order("COMPLETED", 1), OrderOutcome::Kind::Placed, "COMPLETED"},
        {order("REJECTED"), OrderOutcome::Kind::Refused, "REJECTED"},
        {order("CANCELED"), OrderOutcome::Kind::Refused, "CANCELED"},  // ended with nothing traded
        {order("CANCELED", 2), OrderOutcome::Kind::Placed, "CANCELED"},
    };
    // A cancelled order is judged by what traded: with 0 filled it counts as refused, with 2
    // filled it stays placed. The status word is taken from the update in both cases.
    for (const auto& c : cases) {
        const OrderOutcome settled = settle_outcome(taken, caps, c.update);
        EXPECT_EQ(settled.kind, c.kind) << *c.update.status;
        EXPECT_EQ(settled.status, c.status);
    }
    Order rejected = order("REJECTED");
    rejected.statusDescription = "No quote for TSLA";
    EXPECT_EQ(settle_outcome(taken, caps, rejected).broker_text,
              "the broker reported order 1001 as REJECTED: No quote for TSLA");
}

}  // namespace
}  // namespace quillon::front
