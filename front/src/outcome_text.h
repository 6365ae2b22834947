// The words every front end uses for what came of a ticket that was sent: the one line of a
// placed, cancelled, refused or not confirmed outcome, and its warnings. Pure functions.
#pragma once

#include <chrono>
#include <string>

#include "order_outcome.h"
#include "order_ticket.h"

namespace quillon::front {

// The outcome's line:
//   "Order 1003 placed: Submitted"   (no status: "Order 1003 placed"; no id: "Order placed: ...")
//   "Order 42 cancelled"
//   "Order refused: TWS error 201: ..." / "Cancel refused: ..." / "Close refused: ..."
//   "Not confirmed: sent placeOrder 1003: ...; the broker's last word: PendingCancel; check
//    `quillon-cli orders` before sending again"
// The broker's texts in it (order id, status, answer) are shown through shown_text: the line is
// ready for a terminal, on one line.
std::string outcome_line(const OrderTicket& ticket, const OrderOutcome& outcome);

// "Order refused", "Cancel refused", "Close refused": a refusal's first words for the ticket.
const char* refusal_word(const OrderTicket& ticket);

// "Order not sent", "Cancel not sent", "Close not sent": the first words when the handle refused
// the request before sending it.
const char* not_sent_word(const OrderTicket& ticket);

// "Warning: TWS notice 10349: ..." for one warning of an outcome, shown through shown_text.
std::string warning_line(const std::string& warning);

// Follows a web terminal's decision on a placed order: the outcome once the broker's status of
// the order in `order` settles it (a refusal on a rejected status); `outcome` unchanged when the
// status is still undecided.
OrderOutcome settle_outcome(OrderOutcome outcome, const BrokerCapabilities& caps, const Order& order);

}  // namespace quillon::front
