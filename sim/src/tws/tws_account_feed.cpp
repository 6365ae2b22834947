/*
 * Turns the scenario's account data into the text a simulated TWS sends, and keeps no state
 * between calls. The message builders put their values in order through Fields, and framed()
 * closes them into one wire message. account_updates_answer joins such messages for one account
 * into a single string: values first, then positions, then the time and the end mark.
 * summary_answer and connection_notice_text frame nothing and hand back plain rows or text.
 */
#include "tws/tws_account_feed.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "tws/tws_wire.h"

namespace quillon::sim::tws::detail {

namespace {

// An empty, unreadable, zero or negative multiplier counts as 1, so a stock without one keeps its
// market value and the division in account_updates_answer stays defined.
double multiplier_of(const TwsContract& c) {
    const double m = c.multiplier.empty() ? 1.0 : std::strtod(c.multiplier.c_str(), nullptr);
    return m > 0 ? m : 1.0;
}

}  // namespace

std::string base_currency(const TwsScenario& s, const std::string& account) {
    auto it = s.base_currencies.find(account);
    return it == s.base_currencies.end() ? std::string("USD") : it->second;
}

// The book's rows come first and unchanged. The check for an existing Currency row is made per
// account, so an account that has one keeps it while another still gets its base currency, as both
// value and currency.
std::vector<TwsSummaryRow> summary_answer(const TwsScenario& s, const std::vector<TwsSummaryRow>& book_rows,
                                          const std::vector<std::string>& tags) {
    std::vector<TwsSummaryRow> out = book_rows;
    if (std::find(tags.begin(), tags.end(), "Currency") == tags.end()) return out;
    for (const auto& account : s.managed_accounts) {
        const bool given = std::any_of(book_rows.begin(), book_rows.end(), [&](const TwsSummaryRow& r) {
            return r.account == account && r.tag == "Currency";
        });
        if (!given) {
            const std::string base = base_currency(s, account);
            out.push_back(TwsSummaryRow{account, "Currency", base, base});
        }
    }
    return out;
}

std::string account_value_msg(std::string_view key, std::string_view value, std::string_view currency,
                              std::string_view account) {
    return Fields().add("6").add("2").add(key).add(value).add(currency).add(account).framed();
}

// Two contracts with multiplier 100, a price of 3 and an average cost of 250 give a value of 600
// and an unrealized P&L of 600 - 500 = 100. The cost is not multiplied again. The fields carry no
// names, so their order is the format.
std::string portfolio_msg(const TwsPosition& p, double market_price) {
    const auto& c = p.contract;
    const double value = p.position * market_price * multiplier_of(c);
    return Fields()
        .add("7")
        .add("8")
        .add_int(c.con_id)
        .add(c.symbol)
        .add(c.sec_type)
        .add(c.last_trade_date)
        .add_double(c.strike)
        .add(c.right)
        .add(c.multiplier)
        .add(c.primary_exchange)
        .add(c.currency)
        .add(c.local_symbol.empty() ? c.symbol : c.local_symbol)
        .add(c.trading_class)
        .add_double(p.position)
        .add_double(market_price)
        .add_double(value)
        .add_double(p.avg_cost)
        .add_double(value - p.position * p.avg_cost)
        .add_double(0.0)
        .add(p.account)
        .framed();
}

std::string account_time_msg(std::string_view hh_mm) { return Fields().add("8").add("1").add(hh_mm).framed(); }

std::string account_download_end_msg(std::string_view account) {
    return Fields().add("54").add("1").add(account).framed();
}

std::string current_time_msg(int64_t epoch_seconds) {
    return Fields().add("49").add("1").add_int(epoch_seconds).framed();
}

std::string account_updates_answer(const TwsScenario& s, const std::string& account) {
    const std::string base = base_currency(s, account);
    std::string out = account_value_msg("Currency", base, "BASE", account);
    std::set<std::string> currencies;
    for (const auto& row : s.account_summary) {
        // Currency rows of the scenario are left out because this function writes that key itself,
        // from the base currency and the set below.
        if (row.account != account || row.tag == "Currency") continue;
        out += account_value_msg(row.tag, row.value, row.currency, account);
        if (!row.currency.empty() && row.currency != "BASE") currencies.insert(row.currency);
    }
    // The ledger's currencies, each named under "Currency" as well.
    for (const auto& c : currencies) out += account_value_msg("Currency", c, c, account);
    for (const auto& p : s.positions) {
        if (p.account != account || p.position == 0) continue;
        // Without a market price the average cost is brought down to one unit, so the P&L comes
        // out as zero: 250 with multiplier 100 gives 2.5, which portfolio_msg multiplies back to
        // 250.
        auto price = s.market_prices.find(p.contract.symbol);
        out +=
            portfolio_msg(p, price != s.market_prices.end() ? price->second : p.avg_cost / multiplier_of(p.contract));
    }
    // The end message must come last: it tells the client that the account's values and positions
    // are complete.
    out += account_time_msg("12:00");
    out += account_download_end_msg(account);
    return out;
}

// The views point at string literals, so they stay valid after the return.
std::string_view connection_notice_text(int code) {
    switch (code) {
        case 1100: return "Connectivity between IB and Trader Workstation has been lost.";
        case 1101: return "Connectivity between IB and Trader Workstation has been restored - data lost.";
        case 1102: return "Connectivity between IB and Trader Workstation has been restored - data maintained.";
        case 2110:
            return "Connectivity between Trader Workstation and server is broken. It will be restored automatically.";
        default: return {};
    }
}

}  // namespace quillon::sim::tws::detail
