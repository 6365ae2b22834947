/*
 * Turns the raw text fields of execution messages into fills, commission reports and the request
 * id of an end marker. Each decoder walks the message with a Fields reader, whose calls must
 * follow the wire order because fields are found by position alone. The reader remembers the first
 * error and yields empty values afterwards, so a decoder checks once, at the end. The request id
 * of a fill can also be read on its own, without decoding the rest.
 */
#include "ibkr/tws/executions.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "ibkr/tws/messages.h"
#include "ibkr/tws/wire.h"

namespace quillon::ibkr::tws {

namespace {

// Reads the pass-through fields in order; the first bad field is the message's error.
class Fields {
public:
    // Keeps a reference to the message, which must outlive the reader.
    Fields(const OtherOrderMessage& m, const char* name) : m_(m), name_(name) {}

    // After an error it returns empty text without advancing, so numbers read as 0 or unset.
    // Positions count from 0: in a message of 3 fields, the fourth read reports field 3 as
    // missing.
    std::string_view next(const char* field) {
        if (error_) return {};
        current_ = at_;
        if (at_ >= m_.fields.size()) {
            fail(field, "is missing");
            return {};
        }
        return m_.fields[at_++];
    }
    std::string str(const char* field) { return std::string(next(field)); }
    int64_t i64(const char* field) {
        const std::string_view text = next(field);
        if (text.empty()) return 0;
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be consumed, so "12x" is an error and not 12. A number too large for
        // 64 bits is reported the same way.
        if (ec != std::errc() || end != text.data() + text.size()) fail(field, "is not an integer");
        return value;
    }
    int32_t i32(const char* field) {
        const int64_t value = i64(field);
        // Parsing at 64 bits first lets 3000000000 be reported as out of range instead of
        // wrapping.
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
            fail(field, "is out of range");
            return 0;
        }
        return static_cast<int32_t>(value);
    }
    // Decimal text; ',' grouping removed. Empty, and TWS's max-double marker, are unset.
    std::optional<double> opt_dbl(const char* field) {
        std::string text(next(field));
        // "1,250.5" becomes "1250.5"; from_chars would stop at the comma.
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
        if (text.empty()) return std::nullopt;
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) {
            fail(field, "is not a number");
            return std::nullopt;
        }
        // Infinity is caught by the first test and NaN by the second, as NaN is not equal to
        // itself; both count as unset.
        if (value >= std::numeric_limits<double>::max() || value != value) return std::nullopt;
        return value;
    }
    // Unset becomes 0 here; fields where the difference matters use opt_dbl.
    double dbl(const char* field) { return opt_dbl(field).value_or(0); }
    void fail(const char* field, std::string_view what) {
        if (!error_)
            error_ = Error::io(fmt::format("bad {} message from TWS: field {} ({}) {}", name_, current_, field, what));
    }
    const std::optional<Error>& error() const { return error_; }

private:
    const OtherOrderMessage& m_;
    const char* name_;
    size_t at_ = 0;       // the next field
    size_t current_ = 0;  // the field read last (or found missing)
    std::optional<Error> error_;
};

bool is(const OtherOrderMessage& m, int id) { return m.message_id == id && !m.fields.empty(); }

}  // namespace

Result<Execution> decode_execution(const OtherOrderMessage& message) {
    Fields f(message, "execDetails");
    // Recording the error first turns the reads below into no-ops, so a wrong message cannot be
    // half decoded.
    if (!is(message, in_id::kExecDetails)) f.fail("message id", "is not 11");
    Execution e;
    f.next("message id");
    e.req_id = f.i32("reqId");
    e.order_id = f.i32("orderId");
    Contract& c = e.contract;
    c.con_id = f.i64("conId");
    c.symbol = f.str("symbol");
    c.sec_type = f.str("secType");
    c.last_trade_date_or_contract_month = f.str("lastTradeDateOrContractMonth");
    c.strike = f.opt_dbl("strike");
    c.right = f.str("right");
    c.multiplier = f.str("multiplier");
    c.exchange = f.str("exchange");
    c.currency = f.str("currency");
    c.local_symbol = f.str("localSymbol");
    c.trading_class = f.str("tradingClass");
    e.exec_id = f.str("execId");
    // If an earlier field already failed, execId is empty for that reason and fail() keeps the
    // earlier error.
    if (e.exec_id.empty()) f.fail("execId", "is empty");  // the only key a fill has
    e.time = f.str("time");
    e.account = f.str("acctNumber");
    e.exchange = f.str("exchange");
    e.side = f.str("side");
    e.shares = f.dbl("shares");
    e.price = f.dbl("price");
    e.perm_id = f.i64("permId");
    e.client_id = f.i32("clientId");
    // Read and dropped to keep the position right; without it cumQty would take the liquidation
    // value.
    f.next("liquidation");
    e.cum_qty = f.dbl("cumQty");
    e.avg_price = f.dbl("avgPrice");
    if (f.error()) return *f.error();
    return e;
}

Result<CommissionReport> decode_commission_report(const OtherOrderMessage& message) {
    Fields f(message, "commissionReport");
    if (!is(message, in_id::kCommissionReport)) f.fail("message id", "is not 59");
    CommissionReport r;
    f.next("message id");
    f.next("version");
    r.exec_id = f.str("execId");
    if (r.exec_id.empty()) f.fail("execId", "is empty");
    // Stays optional, so a report without a commission differs from one with a commission of 0.
    r.commission = f.opt_dbl("commission");
    r.currency = f.str("currency");
    r.realized_pnl = f.opt_dbl("realizedPNL");
    if (f.error()) return *f.error();
    return r;
}

Result<int32_t> decode_executions_end(const OtherOrderMessage& message) {
    Fields f(message, "execDetailsEnd");
    if (!is(message, in_id::kExecDetailsEnd)) f.fail("message id", "is not 55");
    f.next("message id");
    f.next("version");
    // The version comes before it, so the id is field 2 here, whereas in execDetails, which is
    // read without a version, it is field 1.
    const int32_t req_id = f.i32("reqId");
    if (f.error()) return *f.error();
    return req_id;
}

// Lets the router choose the owner before decoding. nullopt means another kind of message or no
// readable id, which is different from -1, a fill sent without a request.
std::optional<int32_t> execution_request_id(const OtherOrderMessage& message) {
    if (message.message_id != in_id::kExecDetails || message.fields.size() < 2) return std::nullopt;
    return parse_int32(message.fields[1]);
}

}  // namespace quillon::ibkr::tws
