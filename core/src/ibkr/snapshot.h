// The account snapshot queries of the Interactive Brokers adapter (positions, open orders, account
// values), which connect, the handle and the event threads share, and the helpers behind them that
// tests check on their own. Internal to the adapter and its tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/fills.h"
#include "ibkr/timeouts.h"
#include "ibkr/tws/client.h"
#include "result.h"
#include "types.h"

namespace quillon::ibkr {

// The 31 account summary tags asked for, comma-joined, in this order ("Currency": the account's
// base currency).
inline constexpr const char* kAccountSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,"
    "InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,LookAheadExcessLiquidity,"
    "HighestSeverity,DayTradesRemaining,Leverage,Currency,$LEDGER:ALL";

// The snapshot queries read their answer to its end marker and fail rather than return part of
// it: the client's error when the answer fails (connection closed, TWS error notice for it, more
// than max_answer_rows rows: "the positions answer from TWS exceeds the limit of N rows"), and
// Error::Io "timed out after N ms waiting for the next row of the <query> answer (R rows so far)"
// when neither a row nor the end marker comes within `timeouts.request`, "... waiting for the end
// of the <query> answer ..." when the end marker has not come within `timeouts.snapshot`.

// Metrics of one account from an account summary exchange (request, rows, cancel), in the
// account's base currency (see detail::summary_values). None when no numeric row of that
// account came.
Result<std::optional<AccountMetrics>> fetch_account_summary(const std::shared_ptr<tws::Client>& client,
                                                            std::string_view account_id,
                                                            const IbkrTimeouts& timeouts = {});

// Non-zero positions of one account, in arrival order.
Result<std::vector<Position>> fetch_positions(const std::shared_ptr<tws::Client>& client, std::string_view account_id,
                                              const IbkrTimeouts& timeouts = {});

// Every order of one reqAllOpenOrders answer (all accounts), each combined with its latest order
// status in the answer, whether that came before or after its openOrder.
Result<std::vector<Order>> fetch_open_orders(const std::shared_ptr<tws::Client>& client,
                                             const IbkrTimeouts& timeouts = {});

// Today's executions TWS lets this client see (reqExecutions for the account), each merged with
// its commission report when that came within the answer. An execution record that cannot be
// read is left out with a "[ibkr] ..." line; the rest of the answer still counts.
Result<FillBook> fetch_fills(const std::shared_ptr<tws::Client>& client, std::string_view account_id,
                             const IbkrTimeouts& timeouts = {});

namespace detail {
// Folds one execDetails or commissionReport into `fills`; the merged record when it changed
// (FillBook::add), none for other messages and for records that cannot be read (a "[ibkr]" line).
std::optional<Fill> take_execution_message(FillBook& fills, const tws::OtherOrderMessage& message);

// The numeric summary values of one account, one per tag (a later row of the same tag and
// currency wins). $LEDGER:ALL repeats tags once per currency plus a "BASE" row: a tag's value is
// its BASE row, else its row without currency or in the account's base currency (the currency of
// NetLiquidation); when that is unknown, a tag that came in one currency only.
std::map<std::string, double> summary_values(const std::vector<tws::AccountSummaryRow>& rows,
                                             std::string_view account_id);
// The items of one reqAllOpenOrders answer, in arrival order (fails like fetch_open_orders).
Result<std::vector<tws::OrderUpdate>> open_orders_answer(const std::shared_ptr<tws::Client>& client,
                                                         const IbkrTimeouts& timeouts);
// The orders of such an answer, in the order they were first listed, each combined with the
// latest status of its order (same OrderKey) anywhere in the answer; finished ones included.
std::vector<Order> orders_from_answer(const std::vector<tws::OrderUpdate>& answer);
// The orders of `account_id` only (TWS lists the open orders of every account of the login), each
// marked cancellable or not by the connection of `client_id`: TWS lets only the API client that
// placed an order cancel it, and an order entered in TWS has no API order id to cancel it by.
std::vector<Order> orders_of_account(std::vector<Order> orders, std::string_view account_id, std::int32_t client_id);
}  // namespace detail

}  // namespace quillon::ibkr
