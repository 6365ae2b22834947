// Translations from what our TWS client decodes into the shared records (Account, Position, Order,
// AccountMetrics) and the words the rest of the system uses. Pure functions: no I/O, no shared state, any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../types.h"
#include "capabilities.h"
#include "ibkr/tws/records.h"

namespace quillon::ibkr {

// Whether a TWS account id is a paper account: IB's paper ids start with "DU" (a paper account)
// or "DF" (a paper advisor master account); case-sensitive.
bool is_paper_account_id(std::string_view account_id);

// Account record for a TWS account id: paper as is_paper_account_id says; no currency (TWS's
// account summary gives it, connect fills it in).
Account account_from_ibkr(std::string_view account_id);

// The symbol a contract is shown and closed by: a stock's symbol; for every other kind (an option,
// a future) its local symbol, which names the one contract ("ESH7", "AAPL 270115C00200000": runs
// of spaces folded to one), else the symbol.
std::string display_symbol(const tws::Contract& contract);

// The TWS position row as our record (uid "account-conId", cost = avg cost x |size|, costBasis
// per unit = avg cost / multiplier, the contract's currency and multiplier).
Position position_from_ibkr(const tws::Position& row);

// An open order record, combined with the latest order status of the same order when one is
// known (nullptr when none). The status record, when given, decides the status word and supplies
// the fill figures; without it the status comes from the open order's order state. orderId and
// orderChainId are the order id as text, or the permanent id for an order of id 0 (entered by
// hand in TWS, which is then not cancellable); clientId is the API client that placed it.
// finalStatus is true exactly when the status has ended (is_final_status).
Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status = nullptr);

// What each word normalize_order_status gives means; PendingCancel still works until TWS confirms.
std::vector<BrokerCapabilities::StatusMeaning> order_status_phases();
// Whether an order in this status (one of our words) has ended: filled, cancelled or rejected.
bool is_final_status(std::string_view status);

// TWS order status words to ours: "PENDING", "WORKING", "FILLED", "CANCELLED", "REJECTED";
// any other text comes back upper-cased (full Unicode mapping, e.g. "ß" becomes "SS").
std::string normalize_order_status(std::string_view status);

// "MKT" -> "MARKET", "LMT" -> "LIMIT", "STP" -> "STOP", "STP LMT" -> "STOP_LIMIT"; exact,
// case-sensitive; any other text unchanged.
std::string order_type_word(std::string_view tws_order_type);

// "BUY" for the action BUY; "SELL" for every other action (SELL, SSHORT, SLONG).
std::string side_word(std::string_view tws_action);

// GTC, IOC and GTD keep their word; every other time in force (DAY, OPG, FOK, DTC, AUC) is "DAY".
std::string time_in_force_word(std::string_view tws_tif);

// Account summary values (tag -> number) to metrics; a field is present exactly when its tag is;
// cashBalance is TotalCashValue, else CashBalance; the tags without a field of their own go to
// otherFigures by name.
AccountMetrics metrics_from_summary(const std::map<std::string, double>& values);

// Lays one P&L update over summary metrics: openPl = unrealized (absent when none), dayClosedPl =
// realized (0 when none), dayNetPl = daily; settledFunds and dayOpenPl absent; the rest kept.
AccountMetrics apply_pnl_overlay(AccountMetrics metrics, const tws::PnL& pnl);

// TWS security type codes to words: STK -> "Stock", OPT -> "Option", ...; an unknown code
// becomes Other("CODE") with '"' and '\' inside the code escaped by a backslash.
std::string security_type_word(std::string_view sec_type);

}  // namespace quillon::ibkr
