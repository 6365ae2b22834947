// Encoders of the TWS requests our client sends and decoders of the messages it reads, for
// negotiated server versions 164..176. Pure functions: framed bytes out, records in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ibkr/tws/records.h"
#include "ibkr/tws/wire.h"
#include "result.h"

namespace quillon::ibkr::tws {

// Outgoing message ids.
namespace out_id {
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqAccountUpdates = 6;
inline constexpr int kReqExecutions = 7;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractDetails = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqCurrentTime = 49;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnL = 92;
inline constexpr int kCancelPnL = 93;
}  // namespace out_id

// Incoming message ids.
namespace in_id {
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kAccountValue = 6;
inline constexpr int kPortfolioValue = 7;
inline constexpr int kAccountUpdateTime = 8;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractDetails = 10;
inline constexpr int kExecDetails = 11;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kCurrentTime = 49;
inline constexpr int kContractDetailsEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kAccountDownloadEnd = 54;
inline constexpr int kExecDetailsEnd = 55;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPosition = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnL = 94;
}  // namespace in_id

// ---- Outgoing (each returns the framed bytes; Error::config for non-ASCII text) ----

Result<std::string> encode_start_api(int32_t client_id);
Result<std::string> encode_req_ids();
Result<std::string> encode_req_managed_accts();
Result<std::string> encode_req_account_summary(int32_t req_id, std::string_view group, std::string_view tags);
Result<std::string> encode_cancel_account_summary(int32_t req_id);
Result<std::string> encode_req_positions();
Result<std::string> encode_cancel_positions();
Result<std::string> encode_req_all_open_orders();
Result<std::string> encode_req_pnl(int32_t req_id, std::string_view account, std::string_view model_code);
Result<std::string> encode_cancel_pnl(int32_t req_id);
// reqAccountUpdates: subscribe (or stop) the account updates stream of one account.
Result<std::string> encode_req_account_updates(bool subscribe, std::string_view account);
Result<std::string> encode_req_current_time();
Result<std::string> encode_req_matching_symbols(int32_t req_id, std::string_view pattern);
Result<std::string> encode_req_contract_details(int server_version, int32_t req_id, const Contract& contract);
// Writes the order fields listed in Order (unset ones as empty fields, meaning TWS defaults).
// Combo, scale, delta-neutral, algo-param, condition and PEG groups are never written: our
// orders are plain single-leg orders.
Result<std::string> encode_place_order(int server_version, int32_t order_id, const Contract& contract,
                                       const Order& order);
Result<std::string> encode_cancel_order(int server_version, int32_t order_id);
// reqExecutions with an empty filter but for the account: today's executions TWS lets this client
// see (execDetails with the request id, then execDetailsEnd).
Result<std::string> encode_req_executions(int32_t req_id, std::string_view account);

// ---- Incoming ----

// The server's first frame: version and connection time (no message id).
struct ServerHello {
    int server_version = 0;
    std::string connection_time;
};
Result<ServerHello> decode_server_hello(std::string_view payload);

struct NextValidId {
    int32_t order_id = 0;
};
struct ManagedAccounts {
    std::vector<std::string> accounts;  // split on ',', empty pieces dropped
};
struct PositionEnd {};
struct AccountSummaryEnd {
    int32_t req_id = 0;
};
// What a standing account summary subscription delivers: rows, and the end of the first answer
// (later updates come as rows alone).
using SummaryUpdate = std::variant<AccountSummaryRow, AccountSummaryEnd>;
struct SymbolSamples {
    int32_t req_id = 0;
    std::vector<ContractDescription> descriptions;
};
struct ContractDetailsMsg {
    int32_t req_id = 0;
    ContractDetails details;
};
struct ContractDetailsEnd {
    int32_t req_id = 0;
};
// currentTime (49): the server's clock, in seconds since the epoch; the answer to reqCurrentTime.
struct CurrentTime {
    int64_t epoch_seconds = 0;
};
// A message id we do not use; skipped.
struct Unhandled {
    int32_t message_id = 0;
};

using Incoming = std::variant<NextValidId, ManagedAccounts, ErrorNotice, OpenOrder, OrderStatus, OpenOrderEnd, Position,
                              PositionEnd, AccountSummaryRow, AccountSummaryEnd, PnL, SymbolSamples, ContractDetailsMsg,
                              ContractDetailsEnd, OtherOrderMessage, AccountValue, PortfolioValue, AccountTime,
                              AccountDownloadEnd, CurrentTime, Unhandled>;

// The decoders of the account updates messages and currentTime (account_messages.cpp), which
// decode_message calls; each reads the fields after the message id.
void decode_account_value(FieldReader& r, AccountValue& v);
void decode_portfolio_value(FieldReader& r, PortfolioValue& p);
void decode_account_time(FieldReader& r, AccountTime& t);
void decode_account_download_end(FieldReader& r, AccountDownloadEnd& e);
void decode_current_time(FieldReader& r, CurrentTime& t);

// Decodes one frame payload at the negotiated server version. Error::io naming the message
// and field when a field is missing or malformed. Surplus trailing fields are ignored.
Result<Incoming> decode_message(int server_version, std::string_view payload);

}  // namespace quillon::ibkr::tws
