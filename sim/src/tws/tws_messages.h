// What the simulated TWS writes: one encoder per server-to-client message, each returning the
// framed bytes for the negotiated server version (layouts of 164..176; lower versions get 164's).
// Pure functions of scenario values; the server decides when to send them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tws/tws_scenario.h"

namespace quillon::sim::tws::detail {

// Message ids the client sends (several collide with server-side ids of other meaning).
namespace in {
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqExecutions = 7;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractDetails = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnL = 92;
inline constexpr int kCancelPnL = 93;
}  // namespace in

std::string handshake_reply(int server_version, std::string_view connection_time);
std::string managed_accounts_msg(const std::vector<std::string>& accounts);
std::string next_valid_id_msg(int64_t order_id);
std::string error_msg(int sv, int64_t id, int code, std::string_view text);
std::string position_msg(const TwsPosition& p);
std::string position_end_msg();
std::string account_summary_msg(int64_t req_id, const TwsSummaryRow& row);
std::string account_summary_end_msg(int64_t req_id);
std::string open_order_msg(int sv, const TwsOrder& o);
std::string order_status_msg(const TwsOrder& o);
std::string open_order_end_msg();
std::string pnl_msg(int64_t req_id, const TwsPnl& pnl);
std::string symbol_samples_msg(int sv, int64_t req_id, const std::vector<const TwsSymbolSample*>& samples);
std::string contract_details_msg(int sv, int64_t req_id, const TwsContractDetails& d);
std::string contract_details_end_msg(int64_t req_id);
// `req_id`: the reqExecutions it answers, -1 when pushed as the fill happens.
std::string exec_details_msg(int64_t req_id, const TwsOrder& o, std::string_view exec_id, std::string_view time,
                             double shares, double price);
std::string exec_details_end_msg(int64_t req_id);
std::string commission_report_msg(std::string_view exec_id, double commission, std::string_view currency);

// The remaining quantity an order reports.
double remaining_of(const TwsOrder& o);

}  // namespace quillon::sim::tws::detail
