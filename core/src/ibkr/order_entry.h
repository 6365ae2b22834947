// The orders the Interactive Brokers adapter sends, built from the library's requests on an exact
// contract: the checks that refuse a request before anything is sent (side, order type, time in
// force, quantity, a limit price off the contract's grid), the placeOrder fields, and the texts
// that show them. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ibkr/contract_cache.h"
#include "ibkr/tws/records.h"
#include "order_request.h"
#include "result.h"
#include "types.h"

namespace quillon::ibkr::detail {

// What one placeOrder carries; the order id is set when it is sent.
struct OrderToSend {
    tws::Contract contract;
    tws::Order order;
};

// The request's own checks, made before the connection or any lookup is used: side BUY or SELL,
// order type MARKET or LIMIT (LIMIT with a finite positive price), time in force DAY, GTC or IOC
// (none: DAY), a finite positive quantity. Error::Config "Unsupported side: {side}", "Unsupported
// order type: {type}", "Limit price required for LIMIT orders", "Limit price must be a positive
// number: {price}", "Unsupported time in force: {tif}", "Quantity must be a positive number: {q}".
Result<void> check_request(const OrderRequest& request);

// The order for `request` (checked as above) on `known`, for `account`: the contract by its id
// and exchange as contract details gave it, the limit price on the contract's grid and sent as
// its decimal text. Error::Config off_grid_text(...) for a price off the grid.
Result<OrderToSend> order_to_send(const OrderRequest& request, const KnownContract& known, std::string account);

// The contract id of a position this adapter reported (its instrument id). Error::Config "the
// position in {symbol} carries no contract id" when it has none.
Result<std::int64_t> position_con_id(const Position& position);

// The opposite market order (DAY) for `close.quantity` of the position, on its own contract and in
// its own account. Error::Config "the position in {symbol} is flat", "close quantity {q} is not
// between 0 and the position's size {size}", "the position in {symbol} carries no account".
Result<OrderToSend> closing_order(const PositionCloseRequest& close, const KnownContract& known);

// "placeOrder orderId=(next) contract: conId=.. secType=.. symbol=.. [expiry=.. strike=.. right=..
// multiplier=.. localSymbol=".."] exchange=.. currency=.. order: action=.. totalQuantity=..
// orderType=.. [lmtPrice=..] tif=.. account=..", numbers in their shortest form; the contract
// fields in brackets only when set.
std::string place_order_text(const OrderToSend& order);

// "placeOrder 1003: BUY 10 AAPL (265598) LMT 185.5 DAY on DU1234567": what was sent, in one line.
std::string sent_text(std::int32_t order_id, const OrderToSend& order);

}  // namespace quillon::ibkr::detail
