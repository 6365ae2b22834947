// The documents the web terminal's order entry takes, made from the library's requests: an order for
// POST /api/orders/single and a close for POST /api/positions/close, each checked before anything is
// sent (side, order type and time in force the handle states, a positive quantity, a limit price on
// the instrument's grid, a close within the position), each with a request id of its own. Prices
// and quantities go out as the JSON numbers whose text is their decimal. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capabilities.h"
#include "order_request.h"
#include "result.h"
#include "types.h"

namespace quillon::dxtrade::order {

// An order that passed the checks, in the terminal's words.
struct OrderDocument {
    std::string symbol;
    std::string side;                   // "BUY" or "SELL"
    double quantity = 0;                // positive; the document signs it by the side
    std::string order_type;             // one of the capabilities' order types
    std::optional<double> limit_price;  // LIMIT only: on the grid, the double nearest its decimal
    std::string time_in_force;          // the request's, else the default for the order type
    std::optional<std::int64_t> instrument_id;
};

// A close that passed the checks: `quantity` of the position with `position_code`, signed opposite
// the position as the terminal's clients send it.
struct CloseDocument {
    std::string symbol;
    std::string position_code;
    std::optional<std::int64_t> instrument_id;
    double quantity = 0;
};

// The price grid of an instrument: its priceIncrement, else one unit of its last decimal (precision);
// none when it states neither.
std::optional<double> price_tick(const Instrument& instrument);

// The order, or Error::Config with why it cannot be sent: "Unsupported side: {}", "Unsupported
// order type: {}", "Unsupported time in force: {}", "Order quantity must be a positive number: {}",
// "Limit price required for LIMIT orders", "Limit price must be a positive number: {}", "Stop
// prices cannot be sent to the web terminal", or off_grid_text when the limit is off `tick`.
Result<OrderDocument> checked_order(const OrderRequest& request, const BrokerCapabilities& caps,
                                    std::optional<double> tick, std::optional<std::int64_t> instrument_id);

// The close, or Error::Config: "the position has no position code to close it by", "the position in
// {} holds nothing to close", "Close quantity must be a positive number: {}", "Close quantity {} is
// more than the {} the position in {} holds".
Result<CloseDocument> checked_close(const PositionCloseRequest& request);

// The single-order document as compact JSON in key order:
// {"accountId","directExchange","legs":[{["instrumentId",]"positionEffect":"OPENING","ratioQuantity",
// "symbol"}],["limitPrice",]"orderSide","orderType","quantity","requestId","timeInForce"}.
std::string order_payload(std::string_view account_id, const OrderDocument& order, std::string_view request_id);

// The close as the terminal's clients write it: {["accountId",]"legs":[{["instrumentId",]"positionCode",
// "positionEffect":"CLOSING","ratioQuantity","symbol"}],"limitPrice":0,"orderType":"MARKET","quantity",
// "requestId","timeInForce":"GTC"}.
std::string close_payload(const std::optional<std::string>& account_id, const CloseDocument& close,
                          std::string_view request_id);

// The terms in one line, for what an outcome says was sent: "BUY 10 AAPL LIMIT 189.5 DAY",
// "SELL 50 AAPL MARKET GTC closing position 30715623".
std::string order_terms(const OrderDocument& order);
std::string close_terms(const CloseDocument& close);

// "gwt-uid-{1000..9999}-{UUID}": the form the terminal's own clients give request ids, its UUID a
// fresh random one (version 4), so no two orders of a session share an id.
std::string request_id();
// A version 4 UUID in its 36-character lower-case text form.
std::string random_uuid();

// A signed 64-bit decimal integer with an optional sign; absent for anything else.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

}  // namespace quillon::dxtrade::order
