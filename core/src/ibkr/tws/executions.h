// The executions TWS reports (execDetails, execDetailsEnd, commissionReport), read from the raw
// fields our client passes through for them (OtherOrderMessage). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ibkr/tws/records.h"
#include "result.h"

namespace quillon::ibkr::tws {

// execDetails (11), server versions 136 and later (no version field).
struct Execution {
    int32_t req_id = -1;  // -1 when TWS pushed it unasked
    int32_t order_id = 0;
    Contract contract;  // con_id, symbol, sec_type, ..., exchange, currency, local_symbol, trading_class
    std::string exec_id;
    std::string time;  // as TWS writes it, e.g. "20250101 10:30:00 US/Eastern"
    std::string account;
    std::string exchange;
    std::string side;  // "BOT" or "SLD"
    double shares = 0;
    double price = 0;
    int64_t perm_id = 0;
    int32_t client_id = 0;
    double cum_qty = 0;
    double avg_price = 0;

    friend bool operator==(const Execution&, const Execution&) = default;
};

// commissionReport (59).
struct CommissionReport {
    std::string exec_id;
    std::optional<double> commission;  // unset: TWS sent its "no value" marker
    std::string currency;
    std::optional<double> realized_pnl;

    friend bool operator==(const CommissionReport&, const CommissionReport&) = default;
};

// Error::io "bad execDetails message from TWS: ..." (or commissionReport, execDetailsEnd) naming the
// field, for a message of another id, a missing or malformed field, or an empty execution id.
Result<Execution> decode_execution(const OtherOrderMessage& message);
Result<CommissionReport> decode_commission_report(const OtherOrderMessage& message);
// The request id execDetailsEnd (55) closes.
Result<int32_t> decode_executions_end(const OtherOrderMessage& message);

// The request id an execDetails carries (-1 when pushed unasked), without decoding the rest; none
// for any other message or an unreadable id.
std::optional<int32_t> execution_request_id(const OtherOrderMessage& message);

}  // namespace quillon::ibkr::tws
