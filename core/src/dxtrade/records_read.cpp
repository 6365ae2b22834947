// Push-body record readers: strict plain fields, object or positional array form, repeated keys rejected.
#include "dxtrade/records_read.h"

#include "internal/json_record.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace quillon::dxtrade::detail {

namespace {

using json::Field;
using json::read_bool;
using json::read_f64;
using json::read_i64;
using json::read_record;
using json::read_text;
using json::Status;
using json::type_error;
using simdjson::dom::element_type;

// Push records come as objects or as arrays holding every field in order.
template <class R, std::size_t N>
Result<R> read_wire(Element value, std::string_view what, const std::array<Field<R>, N>& fields) {
    return read_record(value, what, fields, json::ArrayForm::Accepted);
}
template <class R, std::size_t N>
Status read_wire_into(Element value, std::string_view what, const std::array<Field<R>, N>& fields, R& out) {
    return json::read_record_into(value, what, fields, out, json::ArrayForm::Accepted);
}

// A JSON array of strings; null is left to the caller.
Status read_text_list(std::string_view key, Element e, std::vector<std::string>& out) {
    simdjson::dom::array array;
    if (e.get_array().get(array)) return type_error(key, "a sequence of strings", e);
    out.clear();
    out.reserve(array.size());
    for (Element item : array) {
        std::string_view s;
        if (item.get_string().get(s)) return type_error(key, "a string", item);
        out.emplace_back(s);
    }
    return {};
}

Status read_opt_text_list(std::string_view key, Element e, std::optional<std::vector<std::string>>& out) {
    if (e.is_null()) return {};
    std::vector<std::string> list;
    QUILLON_TRY(read_text_list(key, e, list));
    out = std::move(list);
    return {};
}

// A list that defaults to empty when its key is missing but must not be null.
Status read_required_text_list(std::string_view key, Element e, std::vector<std::string>& out) {
    if (e.is_null()) return type_error(key, "a sequence", e);
    return read_text_list(key, e, out);
}

}  // namespace

Result<DxTradeAccount> read_account(Element value) {
    using R = DxTradeAccount;
    static const std::array fields{
        Field<R>{"id",
                 [](R& r, Element e) -> Status {
                     r.id = json::to_json(e);
                     return {};
                 },
                 true},
        QUILLON_JSON_FIELD(R, accountCode, read_text),
        QUILLON_JSON_FIELD(R, paperMoney, read_bool),
        QUILLON_JSON_FIELD(R, cashType, read_text),
        QUILLON_JSON_FIELD(R, tradeAssetTypes, read_opt_text_list),
        QUILLON_JSON_FIELD(R, currency, read_text),
    };
    return read_wire(value, "DxTradeAccount", fields);
}

Result<AccountsBody> read_accounts_body(Element value) {
    using R = AccountsBody;
    static const std::array fields{
        Field<R>{"currentAccount",
                 [](R& r, Element e) -> Status {
                     if (e.is_null()) return {};
                     QUILLON_ASSIGN_OR_RETURN(r.currentAccount, read_account(e));
                     return {};
                 }},
        Field<R>{"availableAccounts",
                 [](R& r, Element e) -> Status {
                     if (!e.is_array()) return type_error("availableAccounts", "a sequence of accounts", e);
                     QUILLON_ASSIGN_OR_RETURN(r.availableAccounts, json::read_list<DxTradeAccount>(e, read_account));
                     return {};
                 }},
    };
    return read_wire(value, "AccountsBody", fields);
}

Result<AccountMetricsBody> read_account_metrics_body(Element value) {
    using R = AccountMetricsBody;
    static const std::array fields{
        Field<R>{"allMetrics",
                 [](R& r, Element e) -> Status {
                     if (e.is_null()) return {};
                     QUILLON_ASSIGN_OR_RETURN(r.allMetrics, json::read_account_metrics(e));
                     return {};
                 }},
    };
    return read_wire(value, "AccountMetricsBody", fields);
}

Result<ShortLocateDestinationsBody> read_destinations_body(Element value) {
    using R = ShortLocateDestinationsBody;
    static const std::array fields{
        QUILLON_JSON_FIELD(R, destinationCodes, read_required_text_list),
    };
    return read_wire(value, "ShortLocateDestinationsBody", fields);
}

Status read_quote_into(Element value, QuoteWire& out) {
    using R = QuoteWire;
    static const std::array fields{
        QUILLON_JSON_FIELD(R, symbol, read_text), QUILLON_JSON_FIELD(R, bid, read_f64),
        QUILLON_JSON_FIELD(R, ask, read_f64),     QUILLON_JSON_FIELD(R, markPrice, read_f64),
        QUILLON_JSON_FIELD(R, date, read_i64),
    };
    return read_wire_into(value, "QuoteWire", fields, out);
}

Status read_trade_into(Element value, TradeWire& out) {
    using R = TradeWire;
    static const std::array fields{
        QUILLON_JSON_FIELD(R, symbol, read_text), QUILLON_JSON_FIELD(R, last, read_f64),
        QUILLON_JSON_FIELD(R, volume, read_i64),  QUILLON_JSON_FIELD(R, quantity, read_i64),
        QUILLON_JSON_FIELD(R, time, read_i64),    QUILLON_JSON_FIELD(R, lastDirection, read_i64),
    };
    return read_wire_into(value, "TradeWire", fields, out);
}

Result<SummaryWire> read_summary(Element value) {
    using R = SummaryWire;
    static const std::array fields{
        QUILLON_JSON_FIELD(R, symbol, read_text),       QUILLON_JSON_FIELD(R, dayHigh, read_f64),
        QUILLON_JSON_FIELD(R, dayLow, read_f64),        QUILLON_JSON_FIELD(R, dayOpen, read_f64),
        QUILLON_JSON_FIELD(R, dayClosePrice, read_f64), QUILLON_JSON_FIELD(R, prevDayClose, read_f64),
        QUILLON_JSON_FIELD(R, openInterest, read_i64),  QUILLON_JSON_FIELD(R, quantity, read_i64),
    };
    return read_wire(value, "SummaryWire", fields);
}

Result<ShortLocateUpdateBody> read_short_locate_body(Element value) {
    using R = ShortLocateUpdateBody;
    static const std::array fields{
        QUILLON_JSON_FIELD(R, id, read_text),
        QUILLON_JSON_FIELD(R, requestId, read_text),
        QUILLON_JSON_FIELD(R, symbol, read_text),
        QUILLON_JSON_FIELD(R, requestedQuantity, read_i64),
        QUILLON_JSON_FIELD(R, quantity, read_i64),
        QUILLON_JSON_FIELD(R, destination, read_text),
        QUILLON_JSON_FIELD(R, status, read_text),
        QUILLON_JSON_FIELD(R, availableQuantity, read_i64),
        QUILLON_JSON_FIELD(R, rate, read_f64),
        QUILLON_JSON_FIELD(R, ratePerShare, read_f64),
        QUILLON_JSON_FIELD(R, totalCost, read_f64),
        QUILLON_JSON_FIELD(R, expiresAt, read_text),
        QUILLON_JSON_FIELD(R, expirationTime, read_i64),
        QUILLON_JSON_FIELD(R, createdTime, read_i64),
        QUILLON_JSON_FIELD(R, message, read_text),
    };
    return read_wire(value, "ShortLocateUpdateBody", fields);
}

}  // namespace quillon::dxtrade::detail
