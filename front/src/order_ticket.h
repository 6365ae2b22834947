// OrderTicket: what the user wants sent to the broker (an order, a cancel, a close), whichever
// front end asked, with the account it acts on. The question texts of the command line and of the
// screen are made from it, and it is sent (or previewed) through one function each, so both front
// ends send the same request for the same ticket. Plain values and functions.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "broker.h"
#include "result.h"

namespace quillon::front {

// An order to place: a buy, a sell, or the opposite order that closes a position.
struct PlaceOrder {
    std::string symbol;
    std::string side;                   // "BUY" or "SELL"
    double quantity = 0;                // positive
    std::string order_type = "MARKET";  // the library's words: MARKET, LIMIT, STOP, STOP_LIMIT
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::string time_in_force = "DAY";
};

// A working order to cancel.
struct CancelOrder {
    std::string order_id;  // as the user named it (an order id or an order chain id)
    std::string chain_id;  // what the broker is asked to cancel
    std::string symbol;    // for the texts
};

// A position closed by the broker's own close operation.
struct ClosePosition {
    std::string symbol;
    std::string position_code;  // the broker's key of the position
    double quantity = 0;        // the size closed (positive)
    std::string side;           // the side of the close: opposite to the position's
};

struct OrderTicket {
    std::variant<PlaceOrder, CancelOrder, ClosePosition> request;
    std::string account;  // the account acted on
    bool live = false;    // that account is not a paper account
    // A PlaceOrder that closes the whole position in its symbol (on a broker without a close operation).
    bool closes_position = false;
};

// The command a ticket stands for: "buy", "sell", "close" or "cancel".
const char* command_word(const OrderTicket& ticket);

// "BUY 1 AAPL LIMIT 185.50", "cancel order 11 (MSFT)", "close AAPL (AAPL-POS-1)": the screen's
// words for a ticket (its log and status lines and its live question).
std::string ticket_summary(const OrderTicket& ticket);

// "LIMIT 185.50", "STOP 181.00", "STOP_LIMIT 180.00 stop 181.00", "MARKET".
std::string order_type_text(const PlaceOrder& order);

// The command line's question, e.g. "Place BUY 10 AAPL LIMIT 185.50 (DAY) on DU1234567 (Paper)? [y/N]";
// a live account reads "(LIVE)". No trailing newline.
std::string confirmation_question(const OrderTicket& ticket);

// The screen's question on a live account: "LIVE order: send BUY 1 AAPL LIMIT 190.05 on ACC-LIVE-2? y/n"
// ("LIVE request: ..." for a cancel or a close).
std::string live_question(const OrderTicket& ticket);

// Sends the ticket's one request (place_order, cancel_order or close_position) and returns the
// broker's answer; never retried. preview_ticket: the request the same call would send now, sending nothing.
Result<std::string> send_ticket(BrokerHandle& handle, const OrderTicket& ticket);
Result<std::string> preview_ticket(BrokerHandle& handle, const OrderTicket& ticket);

}  // namespace quillon::front
