#include "order_ticket.h"

#include <fmt/format.h>

#include "figure_text.h"
#include "overloaded.h"

namespace quillon::front {

namespace {

const char* account_kind(bool live) { return live ? "LIVE" : "Paper"; }

// "BUY 10 AAPL LIMIT 185.50 (DAY)".
std::string order_terms(const PlaceOrder& order) {
    return fmt::format("{} {} {} {} ({})", order.side, quantity_text(order.quantity), order.symbol,
                       order_type_text(order), order.time_in_force);
}

}  // namespace

const char* command_word(const OrderTicket& ticket) {
    return std::visit(Overloaded{
                          [&](const PlaceOrder& o) {
                              if (ticket.closes_position) return "close";
                              return o.side == "SELL" ? "sell" : "buy";
                          },
                          [](const CancelOrder&) { return "cancel"; },
                          [](const ClosePosition&) { return "close"; },
                      },
                      ticket.request);
}

std::string order_type_text(const PlaceOrder& order) {
    std::string text = order.order_type;
    const bool stop_limit = order.order_type == "STOP_LIMIT";
    if ((order.order_type == "LIMIT" || stop_limit) && order.limit_price) text += " " + price_text(*order.limit_price);
    if ((order.order_type == "STOP" || stop_limit) && order.stop_price)
        text += (stop_limit ? " stop " : " ") + price_text(*order.stop_price);
    return text;
}

std::string ticket_summary(const OrderTicket& ticket) {
    return std::visit(
        Overloaded{
            [](const PlaceOrder& o) {
                return fmt::format("{} {} {} {}", o.side, quantity_text(o.quantity), o.symbol, order_type_text(o));
            },
            [](const CancelOrder& c) { return fmt::format("cancel order {} ({})", c.chain_id, c.symbol); },
            [](const ClosePosition& c) { return fmt::format("close {} ({})", c.symbol, c.position_code); },
        },
        ticket.request);
}

std::string confirmation_question(const OrderTicket& ticket) {
    const char* kind = account_kind(ticket.live);
    return std::visit(Overloaded{
                          [&](const PlaceOrder& o) {
                              if (ticket.closes_position)
                                  return fmt::format("Close {} on {} ({}): place {}? [y/N]", o.symbol, ticket.account,
                                                     kind, order_terms(o));
                              return fmt::format("Place {} on {} ({})? [y/N]", order_terms(o), ticket.account, kind);
                          },
                          [&](const CancelOrder& c) {
                              return fmt::format("Cancel order {} on {} ({})? [y/N]", c.order_id, ticket.account, kind);
                          },
                          [&](const ClosePosition& c) {
                              return fmt::format("Close the {} position ({}) on {} ({})? [y/N]", c.symbol,
                                                 quantity_text(c.quantity), ticket.account, kind);
                          },
                      },
                      ticket.request);
}

std::string live_question(const OrderTicket& ticket) {
    const bool order = std::holds_alternative<PlaceOrder>(ticket.request);
    return fmt::format("LIVE {}: send {} on {}? y/n", order ? "order" : "request", ticket_summary(ticket),
                       ticket.account.empty() ? "?" : ticket.account);
}

Result<std::string> send_ticket(BrokerHandle& handle, const OrderTicket& ticket) {
    return std::visit(Overloaded{
                          [&](const PlaceOrder& o) {
                              return handle.place_order(o.symbol, o.side, o.quantity, o.order_type, o.limit_price,
                                                        o.time_in_force, std::nullopt, std::nullopt);
                          },
                          [&](const CancelOrder& c) { return handle.cancel_order(ticket.account, c.chain_id); },
                          [&](const ClosePosition& c) { return handle.close_position(c.position_code, c.symbol); },
                      },
                      ticket.request);
}

Result<std::string> preview_ticket(BrokerHandle& handle, const OrderTicket& ticket) {
    return std::visit(Overloaded{
                          [&](const PlaceOrder& o) {
                              return handle.preview_order(o.symbol, o.side, o.quantity, o.order_type, o.limit_price,
                                                          o.time_in_force, std::nullopt, std::nullopt);
                          },
                          [&](const CancelOrder& c) { return handle.preview_cancel(ticket.account, c.chain_id); },
                          [&](const ClosePosition& c) { return handle.preview_close(c.position_code, c.symbol); },
                      },
                      ticket.request);
}

}  // namespace quillon::front
