// OrderTicket: what the user wants sent to the broker (an order, a cancel, a close), whichever
// front end asked, with the account it acts on. The question texts of the command line and of the
// screen are made from it, and it is sent (or previewed) through one function each, so both front
// ends send the same request for the same ticket. The question texts show the symbols, ids and
// accounts in them through shown_text, ready for a terminal. Plain values and functions.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "broker.h"
#include "result.h"

namespace quillon::front {

// An order to place: a buy or a sell, in the library's words.
using PlaceOrder = OrderRequest;

// A working order to cancel: the record the broker reported, and the id the user named it by.
struct CancelOrder {
    Order order;
    std::string order_id;  // as the user named it (an order id or an order chain id)
};

// A part or all of an open position to close, as the connected broker closes positions.
struct ClosePosition {
    PositionCloseRequest close;
    bool whole = true;  // the whole position: the quantity is its size
};

struct OrderTicket {
    std::variant<PlaceOrder, CancelOrder, ClosePosition> request;
    std::string account;  // the account acted on
    bool live = false;    // that account is not a paper account
};

// The side of the order that closes `position`: SELL for a long position, BUY for a short one.
std::string closing_side(const Position& position);

// An order without a time in force gets the broker's default for its type, so that the questions
// show what will be sent.
void apply_default_time_in_force(PlaceOrder& order, const BrokerCapabilities& caps);

// The command a ticket stands for: "buy", "sell", "close" or "cancel".
const char* command_word(const OrderTicket& ticket);

// "BUY 1 AAPL LIMIT 185.50", "cancel order 11 (MSFT)", "close 2 AAPL": the screen's
// words for a ticket (its log and status lines and its live question).
std::string ticket_summary(const OrderTicket& ticket);

// "LIMIT 185.50", "STOP 181.00", "STOP_LIMIT 180.00 stop 181.00", "MARKET".
std::string order_type_text(const PlaceOrder& order);

// The command line's question, e.g. "Place BUY 10 AAPL LIMIT 185.50 (DAY) on DU1234567 (Paper)? [y/N]";
// a live account reads "(LIVE)". No trailing newline.
std::string confirmation_question(const OrderTicket& ticket);

// The screen's question on a live account: "LIVE order: send BUY 1 AAPL LIMIT 190.05 on ACC-LIVE-2? y/n"
// ("LIVE request: ..." for a cancel or a close); "PAPER order: ..." when a paper account is asked too.
std::string live_question(const OrderTicket& ticket);

// Sends the ticket's one request (place_order, cancel_order or close_position) and returns its
// outcome; never retried. preview_ticket: the request the same call would send now, sending nothing.
Result<OrderOutcome> send_ticket(BrokerHandle& handle, const OrderTicket& ticket);
Result<std::string> preview_ticket(BrokerHandle& handle, const OrderTicket& ticket);

}  // namespace quillon::front
