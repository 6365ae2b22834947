// What a simulated TWS says about accounts and its own health beyond the snapshot answers: the
// account updates stream (reqAccountUpdates: updateAccountValue, updatePortfolio,
// updateAccountTime, accountDownloadEnd), the account summary rows of a subscription, the
// currentTime answer, and the connectivity notices with TWS's wording. Pure functions of the
// scenario; the session and the server decide when to send them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tws/tws_scenario.h"

namespace quillon::sim::tws::detail {

// Client message ids of these requests (beside the others in tws_messages.h).
namespace in {
inline constexpr int kReqAccountUpdates = 6;
inline constexpr int kReqCurrentTime = 49;
}  // namespace in

// Error 322 for a summary subscription beyond the allowed number.
inline constexpr int kSummaryRefused = 322;
inline constexpr const char* kSummaryRefusedText =
    "Error processing request.-'bb' : cause - Maximum number of account summary requests exceeded";

// The base currency of `account` (USD unless the scenario says otherwise).
std::string base_currency(const TwsScenario& s, const std::string& account);

// The rows a summary subscription for `tags` gets: the book's, plus a "Currency" row per managed
// account when that tag is asked for and the book has none.
std::vector<TwsSummaryRow> summary_answer(const TwsScenario& s, const std::vector<TwsSummaryRow>& book_rows,
                                          const std::vector<std::string>& tags);

// The whole account updates answer of one account: its values (the summary rows of that account,
// by currency, plus "Currency" in BASE and once per currency of the ledger), one updatePortfolio per non-zero position, the account
// time and accountDownloadEnd.
std::string account_updates_answer(const TwsScenario& s, const std::string& account);

std::string account_value_msg(std::string_view key, std::string_view value, std::string_view currency,
                              std::string_view account);
// Market value and unrealized P&L from `market_price`, the position and the contract multiplier
// (averageCost is per contract, as TWS reports it).
std::string portfolio_msg(const TwsPosition& p, double market_price);
std::string account_time_msg(std::string_view hh_mm);
std::string account_download_end_msg(std::string_view account);
std::string current_time_msg(int64_t epoch_seconds);

// TWS's usual text of a connectivity notice code (1100, 1101, 1102, 2110); empty for others.
std::string_view connection_notice_text(int code);

}  // namespace quillon::sim::tws::detail
