// The account picture the Interactive Brokers adapter keeps while streaming: what the standing
// account summary, the account updates stream (reqAccountUpdates) and the P&L subscription said
// last, merged into one AccountMetrics; and the translations of the account updates' records.
// Pure values and functions; the account thread owns one picture.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ibkr/tws/records.h"
#include "types.h"

namespace quillon::ibkr {

// The contract's multiplier as a number: 1 for a stock or an empty, unreadable or non-positive text.
double contract_multiplier(const tws::Contract& contract);

// The account's base currency as TWS gives it: the currency of NetLiquidation, else the one
// currency the "Currency" rows (summary tag or account value) name; none when neither tells.
std::optional<std::string> base_currency(const std::vector<tws::AccountSummaryRow>& rows, std::string_view account);

// An account value as a summary row (the same key, value, currency and account).
tws::AccountSummaryRow as_summary_row(const tws::AccountValue& value);

// A portfolio row as a position: as position_from_ibkr gives the reqPositions row, plus TWS's
// market value and unrealized P&L (openPl), in the contract's currency.
Position position_from_portfolio(const tws::PortfolioValue& row);

class AccountPicture {
public:
    explicit AccountPicture(std::string account_id) : account_(std::move(account_id)) {}

    // Each keeps the latest value per tag and currency of the picture's account; rows of other
    // accounts are ignored. False when nothing of the picture changed.
    bool take_summary_row(const tws::AccountSummaryRow& row);
    bool take_account_value(const tws::AccountValue& value);
    void take_pnl(const tws::PnL& pnl) { pnl_ = pnl; }

    // The metrics of everything taken: the summary's values, completed by the account values
    // for tags the summary did not give (a refused summary leaves only those), then the P&L laid
    // over them (apply_pnl_overlay). None while no numeric value has come.
    std::optional<AccountMetrics> metrics() const;
    std::optional<std::string> currency() const;

private:
    using Key = std::tuple<std::string, std::string>;  // tag, currency
    static bool keep(std::map<Key, tws::AccountSummaryRow>& rows, const tws::AccountSummaryRow& row);
    std::vector<tws::AccountSummaryRow> all_rows() const;

    std::string account_;
    std::map<Key, tws::AccountSummaryRow> summary_;
    std::map<Key, tws::AccountSummaryRow> values_;
    std::optional<tws::PnL> pnl_;
};

}  // namespace quillon::ibkr
