/*
 * Keeps one account's figures from two feeds, summary rows and account values, and derives its
 * metrics and base currency from them. Incoming rows are filtered by account and stored by tag and
 * currency; the take methods report whether anything changed. Both feeds share one row type, so
 * the same helpers serve both, and summary rows take precedence in the metrics.
 */
#include "ibkr/account_values.h"

#include <charconv>
#include <system_error>

#include "ibkr/snapshot.h"
#include "ibkr/types.h"

namespace quillon::ibkr {

double contract_multiplier(const tws::Contract& contract) {
    const std::string& text = contract.multiplier;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a positive number: "100" gives 100, while "", "100x", "0" and "-5"
    // give 1. The negated comparison also catches NaN.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value > 0)) return 1.0;
    return value;
}

std::optional<std::string> base_currency(const std::vector<tws::AccountSummaryRow>& rows, std::string_view account) {
    // NetLiquidation comes once, in the base currency. The "Currency" rows also come once per
    // ledger currency (and as "BASE" itself): only when they all name one currency is it the base.
    std::optional<std::string> named;
    bool several = false;
    for (const auto& row : rows) {
        if (row.account != account) continue;
        if (row.tag == "NetLiquidation" && !row.currency.empty() && row.currency != "BASE") return row.currency;
        if (row.tag == "Currency" && !row.value.empty() && row.value != "BASE") {
            // Stays set once two names differ: USD, EUR, EUR yields no currency, USD, USD yields
            // USD. A later NetLiquidation row still decides the matter.
            if (named && *named != row.value) several = true;
            named = row.value;
        }
    }
    if (several) return std::nullopt;
    return named;
}

tws::AccountSummaryRow as_summary_row(const tws::AccountValue& value) {
    return tws::AccountSummaryRow{0, value.account, value.key, value.value, value.currency};
}

Position position_from_portfolio(const tws::PortfolioValue& row) {
    Position p = position_from_ibkr(tws::Position{row.account, row.contract, row.position, row.average_cost});
    // The position built above takes only account, contract, quantity and average cost, so the
    // portfolio row's valuation is added afterwards.
    p.marketValue = row.market_value;
    p.openPl = row.unrealized_pnl;
    return p;
}

bool AccountPicture::keep(std::map<Key, tws::AccountSummaryRow>& rows, const tws::AccountSummaryRow& row) {
    auto [it, added] = rows.try_emplace(Key{row.tag, row.currency}, row);
    if (added) return true;
    // Values are compared as text, so "100" followed by "100.0" counts as a change.
    if (it->second.value == row.value) return false;
    it->second = row;
    return true;
}

bool AccountPicture::take_summary_row(const tws::AccountSummaryRow& row) {
    return row.account == account_ && keep(summary_, row);
}

bool AccountPicture::take_account_value(const tws::AccountValue& value) {
    return value.account == account_ && keep(values_, as_summary_row(value));
}

std::vector<tws::AccountSummaryRow> AccountPicture::all_rows() const {
    std::vector<tws::AccountSummaryRow> rows;
    // Summary rows go first, so their NetLiquidation currency is the one base_currency meets
    // first.
    for (const auto& [key, row] : summary_) rows.push_back(row);
    for (const auto& [key, row] : values_) rows.push_back(row);
    return rows;
}

std::optional<AccountMetrics> AccountPicture::metrics() const {
    auto rows_of = [](const std::map<Key, tws::AccountSummaryRow>& rows) {
        std::vector<tws::AccountSummaryRow> out;
        for (const auto& [key, row] : rows) out.push_back(row);
        return out;
    };
    auto values = detail::summary_values(rows_of(summary_), account_);
    // Fills gaps only: with NetLiquidation 1000 in the summary and 990 here, 1000 stays.
    for (auto& [tag, value] : detail::summary_values(rows_of(values_), account_)) values.try_emplace(tag, value);
    // Without any values there are no metrics, even if a P&L is held; the overlay needs a base to
    // go on.
    if (values.empty()) return std::nullopt;
    AccountMetrics m = metrics_from_summary(values);
    if (pnl_) m = apply_pnl_overlay(std::move(m), *pnl_);
    return m;
}

std::optional<std::string> AccountPicture::currency() const { return base_currency(all_rows(), account_); }

}  // namespace quillon::ibkr
