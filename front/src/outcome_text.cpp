/*
 * Words the result of a sent ticket, and revises that result when a later order record from the
 * broker decides it. settle_outcome changes the kind, status and broker text of its own copy of
 * the outcome and stores them raw; outcome_line makes them fit for a terminal when it prints them.
 * The ticket serves only to choose the first words of a refusal.
 */
#include "outcome_text.h"

#include <fmt/format.h>

#include "shown_text.h"

namespace quillon::front {

const char* refusal_word(const OrderTicket& ticket) {
    if (std::holds_alternative<CancelOrder>(ticket.request)) return "Cancel refused";
    if (std::holds_alternative<ClosePosition>(ticket.request)) return "Close refused";
    return "Order refused";
}

const char* not_sent_word(const OrderTicket& ticket) {
    if (std::holds_alternative<CancelOrder>(ticket.request)) return "Cancel not sent";
    if (std::holds_alternative<ClosePosition>(ticket.request)) return "Close not sent";
    return "Order not sent";
}

std::string outcome_line(const OrderTicket& ticket, const OrderOutcome& outcome) {
    // The id carries its own leading space, so "Order{} placed" reads "Order 1003 placed" with an
    // id and "Order placed" without one.
    const std::string id = outcome.order_id ? " " + shown_text(*outcome.order_id, kShownNameCells) : std::string();
    const std::string status = shown_text(outcome.status, kShownNameCells);
    const std::string answer = shown_text(outcome.broker_text, kShownBodyCells);
    switch (outcome.kind) {
        case OrderOutcome::Kind::Placed:
            if (status.empty()) return fmt::format("Order{} placed", id);
            return fmt::format("Order{} placed: {}", id, status);
        case OrderOutcome::Kind::Cancelled: return fmt::format("Order{} cancelled", id);
        case OrderOutcome::Kind::Refused:
            // The broker's own words are preferred; the status stands in only when there are none.
            return fmt::format("{}: {}", refusal_word(ticket), answer.empty() ? status : answer);
        // Leaves the switch for the longer text below, which tells the user to check before
        // sending again, since the order may exist at the broker.
        case OrderOutcome::Kind::NotConfirmed: break;
    }
    // The answer comes first, then the status, then a fixed phrase when both are empty.
    const std::string last = !answer.empty()   ? fmt::format("the broker's last word: {}", answer)
                             : !status.empty() ? fmt::format("the broker's last word: {}", status)
                                               : std::string("the broker said nothing about it in time");
    return fmt::format("Not confirmed: sent {}; {}; check `quillon-cli orders` before sending again",
                       shown_text(outcome.sent, kShownBodyCells), last);
}

std::string warning_line(const std::string& warning) { return "Warning: " + shown_text(warning, kShownBodyCells); }

OrderOutcome settle_outcome(OrderOutcome outcome, const BrokerCapabilities& caps, const Order& order) {
    // A record without a status decides nothing, so the outcome stays as it was.
    if (!order.status) return outcome;
    using Phase = BrokerCapabilities::OrderPhase;
    const Phase phase = order_phase(caps, *order.status);
    if (phase == Phase::Unsettled) return outcome;
    outcome.status = *order.status;
    // An order that ended with nothing filled counts as refused. One that ended with 3 of 10
    // filled did trade, so it takes the other branch and reads as placed. A missing filled
    // quantity counts as 0.
    if (phase == Phase::Refused || (phase == Phase::Ended && order.filledQuantity.value_or(0) == 0)) {
        outcome.kind = OrderOutcome::Kind::Refused;
        // This replaces the earlier broker text, which outcome_line would otherwise print as the
        // reason for the refusal.
        outcome.broker_text =
            fmt::format("the broker reported order {} as {}", outcome.order_id.value_or("?"), *order.status);
        // The terminal's reason, where it gives one.
        if (order.statusDescription && !order.statusDescription->empty())
            outcome.broker_text += ": " + *order.statusDescription;
    } else {
        outcome.kind = OrderOutcome::Kind::Placed;
    }
    return outcome;
}

}  // namespace quillon::front
