/*
 * Turns a ticket into text and into broker calls by visiting the one request it holds. The
 * question texts and the summary are assembled from the same small pieces (order type, quantity,
 * shown names), so a ticket's figures read alike in each of them. Sending and previewing choose
 * the handle's call by the same request type and pass it the same stored record. The default time
 * in force has to be applied to an order before its ticket is shown or sent, because nothing here
 * fills it in later.
 */
#include "order_ticket.h"

#include <cmath>

#include <fmt/format.h>

#include "figure_text.h"
#include "overloaded.h"
#include "record_figures.h"
#include "shown_text.h"

namespace quillon::front {

namespace {

const char* account_kind(bool live) { return live ? "LIVE" : "Paper"; }

// A symbol, an id or an account as the questions show it: the broker may have given it.
std::string shown(const std::string& text) { return shown_text(text, kShownNameCells); }

// "BUY 10 AAPL LIMIT 185.50 (DAY)".
std::string order_terms(const PlaceOrder& order) {
    // An order still without a time in force reads "(broker's default)", which is why
    // apply_default_time_in_force belongs before the question.
    return fmt::format("{} {} {} {} ({})", order.side, quantity_text(order.quantity), shown(order.symbol),
                       order_type_text(order), shown(order.time_in_force.value_or("broker's default")));
}

std::string close_symbol(const ClosePosition& c) { return shown(position_symbol(c.close.position).value_or("")); }

}  // namespace

// Only a quantity above zero counts as long; a missing or zero quantity gives BUY.
std::string closing_side(const Position& position) { return position.quantity.value_or(0) > 0 ? "SELL" : "BUY"; }

void apply_default_time_in_force(PlaceOrder& order, const BrokerCapabilities& caps) {
    // A time in force the user gave is kept. The default depends on the order type, so the type
    // must be final by now.
    if (!order.time_in_force) order.time_in_force = default_time_in_force(caps, order.order_type);
}

const char* command_word(const OrderTicket& ticket) {
    // One lambda for each request type: a type added to the variant does not compile until every
    // visit in this file handles it.
    return std::visit(Overloaded{
                          [](const PlaceOrder& o) { return o.side == "SELL" ? "sell" : "buy"; },
                          [](const CancelOrder&) { return "cancel"; },
                          [](const ClosePosition&) { return "close"; },
                      },
                      ticket.request);
}

std::string order_type_text(const PlaceOrder& order) {
    std::string text = order.order_type;
    const bool stop_limit = order.order_type == "STOP_LIMIT";
    // STOP_LIMIT with limit 180 and stop 181 passes both ifs: " 180.00" is added here, then " stop
    // 181.00". A plain STOP takes only the second and reads "STOP 181.00". A price that is not set
    // is left out, so the text may be the bare type.
    if ((order.order_type == "LIMIT" || stop_limit) && order.limit_price) text += " " + price_text(*order.limit_price);
    if ((order.order_type == "STOP" || stop_limit) && order.stop_price)
        text += (stop_limit ? " stop " : " ") + price_text(*order.stop_price);
    return text;
}

std::string ticket_summary(const OrderTicket& ticket) {
    return std::visit(Overloaded{
                          [](const PlaceOrder& o) {
                              // Unlike order_terms, this leaves out the time in force;
                              // live_question, which is built on this summary, does not show it
                              // either.
                              return fmt::format("{} {} {} {}", o.side, quantity_text(o.quantity), shown(o.symbol),
                                                 order_type_text(o));
                          },
                          [](const CancelOrder& c) {
                              // The id is the one the user typed, while the instrument comes from
                              // the broker's record and leaves empty parentheses when there is
                              // none.
                              return fmt::format("cancel order {} ({})", shown(c.order_id),
                                                 shown(order_instrument(c.order).value_or("")));
                          },
                          [](const ClosePosition& c) {
                              return fmt::format("close {} {}", quantity_text(c.close.quantity), close_symbol(c));
                          },
                      },
                      ticket.request);
}

std::string confirmation_question(const OrderTicket& ticket) {
    const char* kind = account_kind(ticket.live);
    const std::string account = shown(ticket.account);
    return std::visit(Overloaded{
                          [&](const PlaceOrder& o) {
                              return fmt::format("Place {} on {} ({})? [y/N]", order_terms(o), account, kind);
                          },
                          [&](const CancelOrder& c) {
                              return fmt::format("Cancel order {} on {} ({})? [y/N]", shown(c.order_id), account, kind);
                          },
                          [&](const ClosePosition& c) {
                              // The sign is dropped for display: a short position of -5 reads as
                              // 5, and a missing quantity as 0.
                              const double size = std::fabs(c.close.position.quantity.value_or(0));
                              // Closing 2 of 5 names both figures, so the user sees what remains;
                              // a whole close needs only the size.
                              if (c.whole)
                                  return fmt::format("Close the {} position ({}) on {} ({})? [y/N]", close_symbol(c),
                                                     quantity_text(size), account, kind);
                              return fmt::format("Close {} of the {} position ({}) on {} ({})? [y/N]",
                                                 quantity_text(c.close.quantity), close_symbol(c), quantity_text(size),
                                                 account, kind);
                          },
                      },
                      ticket.request);
}

std::string live_question(const OrderTicket& ticket) {
    // Only a placed order reads "order"; a cancel or a close reads "request".
    const bool order = std::holds_alternative<PlaceOrder>(ticket.request);
    return fmt::format("{} {}: send {} on {}? y/n", ticket.live ? "LIVE" : "PAPER", order ? "order" : "request",
                       ticket_summary(ticket), ticket.account.empty() ? "?" : shown(ticket.account));
}

Result<OrderOutcome> send_ticket(BrokerHandle& handle, const OrderTicket& ticket) {
    // The cancel passes the broker's record and not the typed `order_id`, which serves the texts
    // only.
    return std::visit(Overloaded{
                          [&](const PlaceOrder& o) { return handle.place_order(o); },
                          [&](const CancelOrder& c) { return handle.cancel_order(c.order); },
                          [&](const ClosePosition& c) { return handle.close_position(c.close); },
                      },
                      ticket.request);
}

Result<std::string> preview_ticket(BrokerHandle& handle, const OrderTicket& ticket) {
    // Keep these arms in step with send_ticket, argument for argument, or a preview would show
    // something other than what is sent.
    return std::visit(Overloaded{
                          [&](const PlaceOrder& o) { return handle.preview_order(o); },
                          [&](const CancelOrder& c) { return handle.preview_cancel(c.order); },
                          [&](const ClosePosition& c) { return handle.preview_close(c.close); },
                      },
                      ticket.request);
}

}  // namespace quillon::front
